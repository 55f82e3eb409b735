/*
 * Hands out lines as views into the caller's buffer and copies bytes only to make room. next()
 * searches what is buffered first, and only when that yields no line moves the remainder to the
 * front, reads more and tries again.
 */
#include "platform/line_reader.h"

#include <algorithm>
#include <cstring>

LineReader::LineReader(platform::InputStream& input, std::span<char> buffer, std::size_t max_line)
    : input_(input), buffer_(buffer), max_line_(max_line) {}

LineReader::Status LineReader::next(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    std::size_t available = end_ - begin_;
    std::size_t window = std::min(available, max_line_);
    if (const void* lf = std::memchr(start, '\n', window)) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      line = std::string_view(start, length);
      begin_ += length;
      return Status::kLine;
    }
    // Bytes short of the limit are given without an LF only once the input has ended.
    if (available >= max_line_ || (at_end_ && available > 0)) {
      line = std::string_view(start, window);
      begin_ += window;
      return Status::kLine;
    }
    if (failed_) return Status::kError;
    if (at_end_) return Status::kEnd;

    // Fewer than max_line_ bytes of an unfinished line are left: move them to
    // the front and fill the rest of the buffer behind them.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), start, available);
      begin_ = 0;
      end_ = available;
    }
    // A buffer larger than max_line_ leaves at least 2 bytes free here, the least that
    // InputStream::read() accepts.
    long count = input_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (count < 0) {
      failed_ = true;
      return Status::kError;
    }
    if (count == 0) at_end_ = true;
    end_ += static_cast<std::size_t>(count);
  }
}

std::string_view LineReader::take_buffered() {
  std::string_view rest(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return rest;
}
