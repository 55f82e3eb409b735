// Files in folders that another process can write to, on POSIX systems:
// opened so that what stands at the name never holds the run, never leads it
// elsewhere, and is used only where it is a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// What a file of `mode` is, in the words of a line that refuses it; empty
// for a regular file.
std::string kind_words(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISLNK(mode)) return "it is a symbolic link, which is not followed";
  if (S_ISDIR(mode)) return "it is a directory, not a regular file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "it is a character device, not a regular file";
  if (S_ISBLK(mode)) return "it is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

int open_flags(SharedUse use) {
  // O_NONBLOCK: a FIFO would otherwise hold the open until a writer (or
  // reader) comes; O_NOCTTY: a terminal never becomes ours.
  int common = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  switch (use) {
    case SharedUse::kRead: return common | O_RDONLY | O_NOFOLLOW;
    case SharedUse::kReadThroughLink: return common | O_RDONLY;
    case SharedUse::kAppend: return common | O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW;
    case SharedUse::kCreate: return common | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return common | O_RDONLY | O_NOFOLLOW;
}

// Why the open of `path` failed with `error`: what stands there where that
// is not a regular file (a FIFO without a reader, a directory, a link), else
// the system's reason.
std::string open_failure(const std::string& path, SharedUse use, int error) {
  struct stat status;
  int looked = use == SharedUse::kReadThroughLink ? ::stat(path.c_str(), &status)
                                                  : ::lstat(path.c_str(), &status);
  if (error != ENOENT && looked == 0 && !S_ISREG(status.st_mode)) return kind_words(status.st_mode);
  return std::strerror(error);
}

}  // namespace

File open_shared_file(const std::string& path, SharedUse use, std::string& failure) {
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags(use), 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    failure = open_failure(path, use, error);
    return File::failed(error);
  }
  File file(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    failure = std::strerror(error);
    return File::failed(error);
  }
  if (!S_ISREG(status.st_mode)) {
    failure = kind_words(status.st_mode);
    return File::failed(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  bool writing = use == SharedUse::kAppend || use == SharedUse::kCreate;
  if (writing && status.st_nlink > 1) {
    failure = "it has " + std::to_string(status.st_nlink) +
              " names (hard links), and is written only where it has one";
    return File::failed(EMLINK);
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    failure = std::strerror(error);
    return File::failed(error);
  }
  return file;
}

bool read_bounded(File& file, std::size_t limit, std::string& bytes, std::string& failure) {
  bytes.clear();
  char buffer[16 * 1024];
  for (;;) {
    // One byte more than the limit tells a file of exactly `limit` bytes
    // from a larger one.
    std::size_t room = limit - bytes.size() + 1;
    long count = file.read(buffer, room < sizeof buffer ? room : sizeof buffer);
    if (count < 0) {
      failure = std::strerror(file.error());
      return false;
    }
    if (count == 0) return true;
    if (bytes.size() + static_cast<std::size_t>(count) > limit) {
      failure = "it holds more than " + std::to_string(limit) + " bytes";
      bytes.clear();
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

long File::read_at(char* buffer, std::size_t size, std::size_t offset) {
  for (;;) {
    ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

}  // namespace platform
