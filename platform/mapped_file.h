// A file mapped into memory, and what tells a file's state from another's
// (platform/mapped_file_posix.cc): with platform.h, the only way the rest of
// the code reaches the system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A time is said in nanoseconds since 1970 where a second is too coarse.
constexpr std::int64_t kNanosecondsASecond = 1000 * 1000 * 1000;

// The time now on the clock that stamps files, in nanoseconds since 1970.
std::int64_t nanoseconds_now();

// The identity of the open file `file`; false, with errno, when it cannot
// be told.
bool identify_file(const File& file, FileIdentity& identity);
// As identify_file(), for a descriptor that a library opened and keeps.
bool identify_descriptor(int descriptor, FileIdentity& identity);

// A regular file's bytes, mapped for reading, for as long as it lives.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool is_open() const { return data_ != nullptr; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

  // Maps the file at `path` where it is a regular file of 1 byte to `most`
  // bytes: never through a symbolic link at the name, never waiting for what
  // stands there (a FIFO), never anything but a regular file. Not open when
  // it is anything else or cannot be opened.
  static MappedFile open_regular(const std::string& path, std::size_t most);

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Whether a directory stands at `path` itself (not through a link).
bool names_directory(const std::string& path);

// Gives the open file `file` the permission bits of `like` and, where this
// process may (root), its owner and group. False, with errno, when the bits
// cannot be set; an owner that cannot be given is left as it is.
bool take_permissions_of(File& file, const FileIdentity& like);

}  // namespace platform
