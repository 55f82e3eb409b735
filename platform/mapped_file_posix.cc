// Files mapped for reading, and the identity that tells a file's states apart.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/mapped_file.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsASecond + time.tv_nsec;
}

}  // namespace

bool identify_descriptor(int fd, FileIdentity& identity) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modified_ns = nanoseconds(status.st_mtim);
  identity.changed_ns = nanoseconds(status.st_ctim);
  identity.mode = status.st_mode & 07777;
  identity.owner = status.st_uid;
  identity.group = status.st_gid;
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  return true;
}

std::int64_t nanoseconds_now() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool identify_file(const File& file, FileIdentity& identity) {
  return identify_descriptor(file.descriptor(), identity);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile MappedFile::open_regular(const std::string& path, std::size_t most) {
  MappedFile mapped;
  // O_NONBLOCK: a FIFO at the name would otherwise hold the open.
  File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  FileIdentity identity;
  if (!file.is_open() || !identify_file(file, identity)) return mapped;
  if (identity.size == 0 || identity.size > most) return mapped;
  void* data = ::mmap(nullptr, identity.size, PROT_READ, MAP_SHARED, file.descriptor(), 0);
  if (data == MAP_FAILED) return mapped;
  mapped.data_ = data;
  mapped.size_ = identity.size;
  return mapped;
}

bool names_directory(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool take_permissions_of(File& file, const FileIdentity& like) {
  // The owner first: fchown clears the set-id bits, which fchmod then gives.
  if (::geteuid() == 0 && ::fchown(file.descriptor(), like.owner, like.group) != 0) {
    // Left to this process, whose file it is: the bits below still keep it.
  }
  return ::fchmod(file.descriptor(), like.mode & 0666) == 0;
}

}  // namespace platform
