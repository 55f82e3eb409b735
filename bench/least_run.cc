// The least that a program doing a gateway's job on one message can take: it
// makes the spool file, copies standard input into it, starts the hand-off's
// shell on it by vfork() and waits, removes the file. It reads no
// configuration, takes no lock, looks at no header line, starts no watcher
// and checks no error. Linked statically, as the gateways are: the start of
// the C library is part of the least. Given a STORE file, it then makes the
// syncs of a record that must outlast a crash, as the store's synced commit
// makes them: a page written and flushed (fdatasync), then the page that
// makes it the store's, written through a descriptor opened O_DSYNC.
//
// Usage: least_run SPOOL COMMAND [STORE]   (COMMAND as the shell's -c text)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char buffer[256 * 1024];
constexpr int kPageBytes = 4096;
constexpr int kMetaBytes = 120;  // what LMDB writes of its meta page

void record_synced(const char* store) {
  int pages = ::open(store, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  int meta = ::open(store, O_WRONLY | O_DSYNC | O_CLOEXEC);
  [[maybe_unused]] ssize_t written = ::pwrite(pages, buffer, kPageBytes, 2 * kPageBytes);
  ::fdatasync(pages);
  written = ::pwrite(meta, buffer, kMetaBytes, 0);
  ::close(meta);
  ::close(pages);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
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
  if (argc == 4) record_synced(argv[3]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
