// sync_trace LOG PROGRAM [ARGUMENT...]: runs PROGRAM as the harness would
// run it, under ptrace(2), and writes to LOG a line for each call by which
// it writes a file's data to storage, in order: "fsync PATH", "fdatasync
// PATH", "syncfs PATH" or "sync_file_range PATH", PATH being what the
// descriptor named then. A statically linked program too, which no
// LD_PRELOAD reaches. The processes that PROGRAM starts are not traced.
// Exits as PROGRAM did (128 + the signal that ended it), 127 when it could
// not be started, 126 when it could not be traced.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* sync_call_name(unsigned long long number) {
  switch (number) {
    case SYS_fsync: return "fsync";
    case SYS_fdatasync: return "fdatasync";
    case SYS_syncfs: return "syncfs";
    case SYS_sync_file_range: return "sync_file_range";
    default: return nullptr;
  }
}

// What the descriptor `fd` of `process` names.
std::string descriptor_path(pid_t process, unsigned long long fd) {
  std::string link = "/proc/" + std::to_string(process) + "/fd/" + std::to_string(fd);
  char target[4096];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

int exit_status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sync_trace LOG PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::FILE* log = std::fopen(argv[1], "w");
  if (log == nullptr) return 126;
  pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    std::fclose(log);
    // LeakSanitizer stops a program at its end by tracing it itself, which
    // a traced program refuses: under the sanitizers it is left out here,
    // and the other runs of the program check for leaks.
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string without_leaks = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", without_leaks.c_str(), 1);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::raise(SIGSTOP);  // until the tracer has set its options
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 126;
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ::kill(child, SIGKILL);
    return 126;
  }
  int pending_signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, pending_signal) != 0) return 126;
    pending_signal = 0;
    if (::waitpid(child, &status, 0) != child) {
      if (errno == EINTR) continue;
      return 126;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal for the program: it gets it as it would untraced.
      if (WSTOPSIG(status) != SIGTRAP) pending_signal = WSTOPSIG(status);
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      continue;
    }
    if (const char* name = sync_call_name(info.entry.nr)) {
      std::fprintf(log, "%s %s\n", name, descriptor_path(child, info.entry.args[0]).c_str());
      std::fflush(log);
    }
  }
  std::fclose(log);
  return exit_status_of(status);
}
