// Gives the peak resident set of one program's own process: its VmHWM, read
// as it exits. The processes it starts (a gateway's hand-off shell) are not
// counted, and neither is this tool: the resource usage that wait4() reports
// would take the larger of the program and its children, and a child started
// by vfork() counts its parent's memory as its own.
//
// Usage: peak_rss INPUT OUTPUT PROGRAM [ARG...]
// Runs PROGRAM with standard input read from INPUT and standard output
// written to OUTPUT; prints the peak in KiB. Fails when it does not exit with
// status 0.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/traced_start.h"

namespace {

long high_water_mark_kib(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: peak_rss INPUT OUTPUT PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t child = start_traced(argv);
  if (child < 0) return 1;
  long peak = -1;
  int status;
  // The first stop is at the exec; from there on, stop once more at the exit,
  // while the process still has its memory.
  // A later exec (a shell that execs the program) stops as an event too, not
  // as a SIGTRAP to pass on.
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  while (waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    long signal_to_pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = high_water_mark_kib(child);
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      // the program that the shell became: its memory is counted from here
    } else {
      signal_to_pass = WSTOPSIG(status);  // the program's own signals (SIGCHLD) go on
    }
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(signal_to_pass));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak < 0) {
    std::fprintf(stderr, "peak_rss: %s failed (status %d)\n", argv[3], status);
    return 1;
  }
  std::printf("%ld\n", peak);
  return 0;
}
