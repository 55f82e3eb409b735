// Splits an input stream into lines of bounded length, as a C stream's line
// read does: a line is everything up to and including the next LF, or the
// longest run of bytes that the limit allows, or what is left at the end.
// NUL is an ordinary byte. Lines are read from a caller-provided buffer, so
// reading takes nothing from the heap.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/platform.h"

class LineReader {
 public:
  enum class Status { kLine, kEnd, kError };

  // Reads `input` through `buffer`, which must be larger than `max_line`
  // bytes; neither is owned and both must outlive the reader.
  LineReader(platform::InputStream& input, std::span<char> buffer, std::size_t max_line);

  // kLine: `line` holds the next line, valid until the next call.
  // kEnd: the input has ended. kError: a read failed; the bytes of the line
  // that were taken before the failure are not given. Both are final.
  Status next(std::string_view& line);

  // The bytes read from the input but not yet given as lines, for a caller
  // that takes the rest of the input from the stream itself; valid until the
  // next call.
  std::string_view take_buffered();

  // True once the input has been read to its end: nothing follows what is
  // buffered.
  bool input_ended() const { return at_end_; }

 private:
  platform::InputStream& input_;
  std::span<char> buffer_;
  std::size_t max_line_;
  std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};
