// The platform on POSIX systems (Linux and the BSDs).
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

std::string program_path(const char* first_argument) {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) break;
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);  // the target may have been cut: try larger
  }
  return first_argument != nullptr ? std::string(first_argument) : std::string();
}

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() gives the lowest free descriptor, which is this one. A closed
      // standard input is held write-only, so that reading it fails as it
      // would have, instead of giving an empty message.
      if (::open("/dev/null", fd == 0 ? O_WRONLY : O_RDWR) != fd) return;
    }
  }
}

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
  other.fd_ = -1;
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

File File::standard_input() {
  File input;
  input.fd_ = 0;
  input.owned_ = false;
  return input;
}

long File::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -1;
  }
}

bool File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t count = ::write(fd_, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool File::close() {
  int fd = fd_;
  bool owned = owned_;
  fd_ = -1;
  owned_ = false;
  if (fd < 0 || !owned) return true;
  // On Linux the descriptor is gone even when close() reports EINTR, so it is
  // never closed twice; the error still counts.
  return ::close(fd) == 0;
}

File open_for_reading(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return File(fd);
  }
}

File open_regular_file(const std::string& path) {
  for (;;) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return File();
    }
    File file(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return File();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return File();
    return file;
  }
}

namespace {

// Drops every CR that is directly followed by LF among the first `count`
// bytes of `buffer`, in place. Returns the new count.
std::size_t drop_cr_before_lf(char* buffer, std::size_t count) {
  std::size_t read_at = 0;
  std::size_t write_at = 0;
  for (;;) {
    const void* found = std::memchr(buffer + read_at, '\r', count - read_at);
    std::size_t run_end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer)
                         : count;
    if (write_at != read_at) std::memmove(buffer + write_at, buffer + read_at, run_end - read_at);
    write_at += run_end - read_at;
    read_at = run_end;
    if (found == nullptr) return write_at;
    ++read_at;  // past the CR
    if (read_at == count || buffer[read_at] != '\n') buffer[write_at++] = '\r';
  }
}

}  // namespace

long InputStream::read_file(char* buffer, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  std::size_t past_boundary = (file_offset_ + size) % kPage;
  if (size > past_boundary) size -= past_boundary;
  long count = file_.read(buffer, size);
  if (count > 0) file_offset_ += static_cast<std::size_t>(count);
  return count;
}

long InputStream::read(char* buffer, std::size_t size) {
  if (mode_ == Mode::kUntranslated) {
    if (ended_) return 0;
    long count = read_file(buffer, size);
    if (count == 0) ended_ = true;
    return count;
  }
  for (;;) {
    if (ended_) {
      if (!held_cr_) return 0;
      held_cr_ = false;
      buffer[0] = '\r';
      return 1;
    }
    std::size_t start = 0;
    if (held_cr_) {
      buffer[0] = '\r';
      start = 1;
      held_cr_ = false;
    }
    long count_read = read_file(buffer + start, size - start);
    if (count_read < 0) return -1;
    if (count_read == 0) {
      ended_ = true;
      return static_cast<long>(start);
    }
    std::size_t count = start + static_cast<std::size_t>(count_read);
    if (mode_ == Mode::kTextUntilCtrlZ) {
      if (const void* stop = std::memchr(buffer + start, 26, static_cast<std::size_t>(count_read))) {
        count = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer);
        ended_ = true;
      }
    }
    count = drop_cr_before_lf(buffer, count);
    if (!ended_ && count > 0 && buffer[count - 1] == '\r') {
      held_cr_ = true;
      --count;
    }
    if (count > 0) return static_cast<long>(count);
  }
}

bool open_spool_file(const char* name, SpoolFile& spool) {
  for (;;) {
    // O_NONBLOCK keeps a FIFO at the name from holding the run; it is taken
    // off again once the file is known to be a regular one.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    File lock(fd);
    struct stat held;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return false;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    // The run that held the lock before may have removed the file, and a third
    // run may have made a new one under the same name.
    struct stat named;
    if (::lstat(name, &named) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    // An empty file is left as it is: on ext4 a truncation to zero makes every
    // later close of the file start writing it back, which costs a large
    // message more than all the rest of its run.
    if (named.st_size != 0 && ::ftruncate(fd, 0) != 0) return false;
    int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) return false;
    spool.lock = std::move(lock);
    spool.stream = File(stream_fd);
    return true;
  }
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

CommandOutcome run_shell_command(const std::string& line) {
  // With SIGCHLD ignored the system would reap the child itself, and waitpid()
  // could not tell whether the command succeeded.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGCHLD, &default_action, nullptr);

  char shell_name[] = "sh";
  char option[] = "-c";
  std::string command = line;
  char* arguments[] = {shell_name, option, command.data(), nullptr};
  pid_t child;
  if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, arguments, environ) != 0) {
    return {CommandOutcome::Kind::kNotStarted, -1};
  }
  int status;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {CommandOutcome::Kind::kNotStarted, -1};
  }
  if (WIFEXITED(status)) return {CommandOutcome::Kind::kExited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {CommandOutcome::Kind::kSignaled, WTERMSIG(status)};
  return {CommandOutcome::Kind::kNotStarted, -1};
}

}  // namespace platform
