// What executed_code and peak_rss share: the program they are about,
// started under their trace with its standard input and output redirected.
#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts argv[3] with the arguments that follow it, its standard input read
// from argv[1] and its standard output written to argv[2], traced by this
// process: the process, stopped at the exec; -1 where it could not be.
inline pid_t start_traced(char** argv) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int input = open(argv[1], O_RDONLY);
    int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) _exit(127);
    close(input);
    close(output);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  return child;
}
