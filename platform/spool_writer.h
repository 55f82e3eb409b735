// Buffered writing of the spool file: bytes are gathered in a caller-provided
// buffer, which is written out whenever it is full, so that every write but
// the last is of the buffer's size, at an offset of whole pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/platform.h"

class SpoolWriter {
 public:
  // Writes to `file` through `buffer`; neither is owned, both must outlive the
  // writer. The file is used by the writer alone until finish() has returned.
  SpoolWriter(platform::File& file, std::span<char> buffer) : file_(file), buffer_(buffer) {}

  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Appends `bytes`. After a failed write nothing more is written.
  void write(std::string_view bytes);

  // The free bytes of the buffer, for a caller that puts bytes there itself
  // and then commits them: never empty, except after a failure.
  std::span<char> room() {
    if (failed_) return {};
    return buffer_.subspan(used_);
  }

  // Appends the first `count` bytes of room(), as write() would.
  void commit(std::size_t count);

  // True once a write has failed.
  bool failed() const { return failed_; }
  // The system's error number of the write or close that failed.
  int error() const { return file_.error(); }

  // How many bytes have been appended so far.
  std::size_t position() const { return written_ + used_; }

  // The last `count` bytes appended, as far as they are still in the buffer.
  std::string_view buffered_tail(std::size_t count) const {
    std::size_t kept = std::min(count, used_);
    return {buffer_.data() + used_ - kept, kept};
  }

  // Writes `bytes` over those appended at `position` before, which must
  // have been appended whole; in the buffer where they still are, else in
  // the file.
  void patch(std::size_t position, std::string_view bytes);

  // Writes what is buffered and closes the file. Returns false when this or
  // any earlier write, or the close, failed.
  bool finish();

 private:
  void write_buffer();

  platform::File& file_;
  std::span<char> buffer_;
  std::size_t used_ = 0;
  std::size_t written_ = 0;  // bytes written to the file
  bool failed_ = false;
};
