// The least that a program doing a gateway's job on one message can take: it
// makes the spool file, copies standard input into it, starts the hand-off's
// shell on it by vfork() and waits, removes the file. It reads no
// configuration, takes no lock, looks at no header line, starts no watcher
// and checks no error. Linked statically, as the gateways are: the start of
// the C library is part of the least.
//
// Usage: least_run SPOOL COMMAND   (COMMAND as the shell's -c text)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char buffer[256 * 1024];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int spool = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ssize_t got;
  while ((got = ::read(0, buffer, sizeof buffer)) > 0) {
    [[maybe_unused]] ssize_t written = ::write(spool, buffer, static_cast<size_t>(got));
  }
  ::close(spool);
  char shell_name[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell_name, option, argv[2], nullptr};
  pid_t shell = ::vfork();
  if (shell == 0) {
    ::execve("/bin/sh", arguments, environ);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(shell, &status, 0);
  ::unlink(argv[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
