// Buffered writing of the spool file: lines are gathered in a caller-provided
// buffer and written in large blocks.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/platform.h"

class SpoolWriter {
 public:
  // Writes to `file` through `buffer`; neither is owned, both must outlive the
  // writer.
  SpoolWriter(platform::File& file, std::span<char> buffer) : file_(file), buffer_(buffer) {}

  // Appends `bytes`; the buffer is written out each time it is full. After a
  // failed write nothing more is written.
  void write(std::string_view bytes);

  // True once a write has failed.
  bool failed() const { return failed_; }

  // Writes what is buffered and closes the file. Returns false when this or
  // any earlier write, or the close, failed.
  bool finish();

 private:
  bool flush();

  platform::File& file_;
  std::span<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};
