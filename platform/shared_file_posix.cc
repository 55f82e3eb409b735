// Files in folders that another process can write to, on POSIX systems:
// opened so that what stands at the name never holds the run, never leads it
// elsewhere, and is used only where it is a regular file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/shared_file.h"

namespace platform {

namespace {

// What a file of `mode` is, in the words of a line that refuses it where a
// regular file (or a directory, `folder`) was to be there; empty where it is
// one.
std::string kind_words(mode_t mode, bool folder = false) {
  const std::string wanted = folder ? ", not a directory" : ", not a regular file";
  if (folder ? S_ISDIR(mode) : S_ISREG(mode)) return "";
  if (S_ISLNK(mode)) return "it is a symbolic link, which is not followed";
  if (S_ISREG(mode)) return "it is a regular file" + wanted;
  if (S_ISDIR(mode)) return "it is a directory" + wanted;
  if (S_ISFIFO(mode)) return "it is a FIFO" + wanted;
  if (S_ISCHR(mode)) return "it is a character device" + wanted;
  if (S_ISBLK(mode)) return "it is a block device" + wanted;
  if (S_ISSOCK(mode)) return "it is a socket" + wanted;
  return "it is not" + wanted.substr(5);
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

// Why the open of `name` in the folder `at` failed with `error`: what stands
// there where that is not a regular file (or a directory, `folder`): a FIFO
// without a reader, a directory, a link; else the system's reason.
std::string open_failure(int at, const char* name, SharedUse use, int error, bool folder = false) {
  // Nothing there is the common case (a folder not made yet): no look.
  if (error == ENOENT) return std::strerror(error);
  struct stat status;
  int looked = ::fstatat(at, name, &status,
                         use == SharedUse::kReadThroughLink ? 0 : AT_SYMLINK_NOFOLLOW);
  if (looked == 0 && !kind_words(status.st_mode, folder).empty()) {
    return kind_words(status.st_mode, folder);
  }
  return std::strerror(error);
}

// open_shared_file() of `name` in the folder `at` (AT_FDCWD: the current
// directory).
File open_shared_at(int at, const char* name, SharedUse use, std::string& failure) {
  int fd;
  do {
    fd = ::openat(at, name, open_flags(use), 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    failure = open_failure(at, name, use, error);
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
  // F_SETFL takes the status flags alone (O_APPEND, O_NONBLOCK): those of
  // the open less O_NONBLOCK, without asking for them first.
  if (::fcntl(fd, F_SETFL, open_flags(use) & ~O_NONBLOCK) != 0) {
    int error = errno;
    failure = std::strerror(error);
    return File::failed(error);
  }
  return file;
}

// `path` between single quotes, as a line names a file.
std::string single_quoted_path(const std::string& path) {
  std::string quoted;
  quoted.reserve(path.size() + 2);
  quoted.append(1, '\'').append(path).append(1, '\'');
  return quoted;
}

}  // namespace

File open_shared_file(const std::string& path, SharedUse use, std::string& failure) {
  return open_shared_at(AT_FDCWD, path.c_str(), use, failure);
}

namespace {

// Opens the folder `name` in the folder `at` as Folder::open() says.
File open_folder_at(int at, const std::string& name, bool make, std::string& failure) {
  if (make && ::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
    int error = errno;
    failure = std::strerror(error);
    return File::failed(error);
  }
  int fd;
  do {
    // O_NONBLOCK: what is no directory is refused before it is opened, but
    // the open of a FIFO put there meanwhile never waits either.
    fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    failure = open_failure(at, name.c_str(), SharedUse::kRead, error, true);
    return File::failed(error);
  }
  return File(fd);
}

}  // namespace

Folder Folder::open(const std::string& path, bool make, std::string& failure) {
  Folder folder;
  folder.path_ = path;
  folder.descriptor_ = open_folder_at(AT_FDCWD, path, make, failure);
  return folder;
}

Folder Folder::open_folder(std::string_view name, bool make, std::string& failure) const {
  Folder folder;
  folder.path_ = path_of(name);
  folder.descriptor_ = open_folder_at(descriptor_.descriptor(), std::string(name), make, failure);
  return folder;
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> names;
  // A descriptor of its own: the listing moves the offset it reads from.
  int fd = ::openat(descriptor_.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return names;
  }
  while (struct dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  return names;
}

File Folder::open_file(std::string_view name, SharedUse use, std::string& failure) const {
  if (use == SharedUse::kReadThroughLink) use = SharedUse::kRead;
  return open_shared_at(descriptor_.descriptor(), std::string(name).c_str(), use, failure);
}

File Folder::lock_file(std::string_view name, std::string& failure) const {
  File file = open_file(name, SharedUse::kAppend, failure);
  if (!file.is_open()) return file;
  while (::flock(file.descriptor(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      failure = std::string("it cannot be locked: ") + std::strerror(errno);
      return File::failed(errno);
    }
  }
  return file;
}

File Folder::try_lock_file(std::string_view name, std::string& failure) const {
  File file = open_file(name, SharedUse::kAppend, failure);
  if (!file.is_open()) return file;
  while (::flock(file.descriptor(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      failure = std::string("it cannot be locked: ") + std::strerror(errno);
      return File::failed(errno);
    }
  }
  return file;
}

bool Folder::remove_file(std::string_view name) const {
  return ::unlinkat(descriptor_.descriptor(), std::string(name).c_str(), 0) == 0;
}

bool Folder::remove_folder(std::string_view name) const {
  return ::unlinkat(descriptor_.descriptor(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::rename(std::string_view name, const Folder& to, std::string_view new_name) const {
  return ::renameat(descriptor_.descriptor(), std::string(name).c_str(),
                    to.descriptor_.descriptor(), std::string(new_name).c_str()) == 0;
}

bool Folder::link_from(const std::string& path, std::string_view name) const {
  return ::linkat(AT_FDCWD, path.c_str(), descriptor_.descriptor(), std::string(name).c_str(),
                  0) == 0;
}

bool Folder::sync() const {
  if (!descriptor_.is_open()) {
    errno = EBADF;
    return false;
  }
  return ::fsync(descriptor_.descriptor()) == 0;
}


bool Folder::replace_file(std::string_view name, std::string_view bytes,
                          std::string& failure) const {
  const std::string written = std::string(name) + ".new";
  const int at = descriptor_.descriptor();
  File file = open_shared_at(at, written.c_str(), SharedUse::kCreate, failure);
  struct stat status;
  if (!file.is_open() && file.error() == EEXIST &&
      ::fstatat(at, written.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(status.st_mode) && ::unlinkat(at, written.c_str(), 0) == 0) {
    file = open_shared_at(at, written.c_str(), SharedUse::kCreate, failure);
  }
  if (!file.is_open()) {
    failure = single_quoted_path(path_of(written)) + ": " + failure;
    return false;
  }
  if (!file.write_all(bytes.data(), bytes.size()) || !file.sync() || !file.close()) {
    failure = std::strerror(file.error() != 0 ? file.error() : errno);
    ::unlinkat(at, written.c_str(), 0);
    return false;
  }
  if (::renameat(at, written.c_str(), at, std::string(name).c_str()) != 0 || !sync()) {
    failure = std::strerror(errno);
    return false;
  }
  return true;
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

bool File::reserve(std::size_t size) {
  struct stat status;
  if (::fstat(fd_, &status) != 0) {
    error_ = errno;
    return false;
  }
  auto end = static_cast<std::size_t>(status.st_size);
  // Allocating ahead is not held to the file size limit; writing is.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      end + size > limit.rlim_cur) {
    error_ = errno = EFBIG;
    return false;
  }
  // Most calls find the room there: the blocks that an earlier call
  // allocated past the end, which the writes since have not used up.
  if (static_cast<std::size_t>(status.st_blocks) * 512 >= end + size) return true;
#ifdef FALLOC_FL_KEEP_SIZE
  while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end),
                     static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
    error_ = errno;
    return false;
  }
#endif
  return true;
}

}  // namespace platform
