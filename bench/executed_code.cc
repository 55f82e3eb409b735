// Gives the addresses of the instructions that one run of a program executes
// in its own process, by stepping through it one instruction at a time: for
// tools/hot_text.py, which places the code of a run side by side.
//
// Usage: executed_code INPUT OUTPUT PROGRAM [ARG...]
// Runs PROGRAM with standard input read from INPUT and standard output
// written to OUTPUT; prints each address once, in hexadecimal, a line each.
// Fails when it does not exit with status 0.
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cstdio>
#include <unordered_set>

#include "bench/traced_start.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: executed_code INPUT OUTPUT PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t child = start_traced(argv);
  if (child < 0) return 1;
  int status;
  // The first stop is at the exec: from there on, one instruction a step, in
  // the processes that it starts too until they start a program of their
  // own (a vfork()ed child runs in the memory of the program).
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                                 PTRACE_O_TRACECLONE));
  std::unordered_set<unsigned long long> executed;
  int program_status = -1;
  ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr);
  for (pid_t stopped; (stopped = waitpid(-1, &status, __WALL)) > 0;) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (stopped == child) program_status = status;
      continue;
    }
    long signal_to_pass = 0;
    int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC) {
      ptrace(PTRACE_DETACH, stopped, nullptr, nullptr);
      continue;
    }
    if (event == 0 && WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
      signal_to_pass = WSTOPSIG(status);
    }
    user_regs_struct registers;
    if (ptrace(PTRACE_GETREGS, stopped, nullptr, &registers) == 0) executed.insert(registers.rip);
    ptrace(PTRACE_SINGLESTEP, stopped, nullptr, reinterpret_cast<void*>(signal_to_pass));
  }
  status = program_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "executed_code: %s failed (status %d)\n", argv[3], status);
    return 1;
  }
  for (unsigned long long address : executed) std::printf("%llx\n", address);
  return 0;
}
