// Bytes that fuzz inputs hand to the code under test as files: an anonymous
// in-memory file, reachable by path, that lives as long as the object.
#pragma once

#include <string>
#include <string_view>

class MemoryFile {
 public:
  // Makes a file that holds `bytes`. Aborts when the system has no room.
  explicit MemoryFile(std::string_view bytes);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int descriptor() const { return fd_; }

  // A path that opens the file afresh, from its start.
  std::string path() const;

  // Everything the file holds now, whoever wrote it.
  std::string content() const;

 private:
  int fd_;
};
