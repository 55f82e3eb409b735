// Splits an input stream into lines of bounded length, as a C stream's line
// read does: a line is everything up to and including the next LF, or the
// longest run of bytes that the limit allows, or what is left at the end.
// NUL is an ordinary byte. Lines are read from a caller-provided buffer, so
// reading takes nothing from the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

// The beginnings of the lines that end a run of LineReader::copy_run(): a
// set of texts of which only the first kBytes bytes count, kept as tables
// that the reader's block scan looks bytes up in 32 at a time.
class LineStarts {
 public:
  static constexpr std::size_t kBytes = 3;

  // Every line that begins with `text` (not empty) now matches; a text
  // shorter than kBytes matches whatever follows it.
  void add(std::string_view text);

  // Whether a line whose first kBytes bytes (those after its LF too, when it
  // is shorter) are at `line` may begin with one of the texts: always when it
  // does, seldom when it does not (more than kGroups texts share groups).
  bool may_begin(const char* line) const {
    std::uint8_t groups = 0xff;
    for (std::size_t i = 0; i < kBytes; ++i) {
      auto byte = static_cast<unsigned char>(line[i]);
      groups = static_cast<std::uint8_t>(groups & low_[i][byte & 0x0f] & high_[i][byte >> 4]);
    }
    return groups != 0;
  }

  // Per byte of a line, by the byte's low and by its high four bits: the
  // groups whose texts may have it there (a bit per group).
  using Nibbles = std::array<std::array<std::uint8_t, 16>, kBytes>;
  const Nibbles& low() const { return low_; }
  const Nibbles& high() const { return high_; }

 private:
  static constexpr std::size_t kGroups = 8;

  Nibbles low_{};
  Nibbles high_{};
  struct Start {
    std::array<char, kBytes> bytes;
    std::size_t length;
  };
  std::array<Start, kGroups> starts_{};  // each group's first text, cut to kBytes
  std::size_t count_ = 0;                // cut texts added but repeats of starts_
};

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

  // Copies to `into`, from what is buffered, a run of whole lines (each
  // ending in LF and no longer than the limit), none of which `stops` says
  // may begin with one of its texts; reads nothing. Gives the run's length,
  // which may be 0. The run stops at the first line that may, or that does
  // not fit in `into`, and may stop earlier within the last kBytes buffered
  // bytes. Bytes of `into` past the run may be overwritten. The lines that
  // follow the run are read as before.
  std::size_t copy_run(const LineStarts& stops, std::span<char> into);

 private:
  platform::InputStream& input_;
  std::span<char> buffer_;
  std::size_t max_line_;
  std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};
