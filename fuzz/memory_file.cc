/*
 * Keeps the bytes in an anonymous memfd and reads and fills it at explicit offsets, leaving the
 * descriptor's own offset to its users.
 */
#include "fuzz/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

MemoryFile::MemoryFile(std::string_view bytes) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
  // An empty view passes, as 0 bytes written equals its size.
  if (fd_ < 0 ||
      ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::perror("memory file");
    std::abort();
  }
}

MemoryFile::~MemoryFile() { ::close(fd_); }

std::string MemoryFile::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::string MemoryFile::content() const {
  std::string bytes;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // pread() leaves alone the offset that duplicated descriptors share, so reading between writes
    // does not move the next write.
    ssize_t count = ::pread(fd_, buffer, sizeof buffer, offset);
    if (count < 0) {
      std::perror("memory file");
      std::abort();
    }
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
}
