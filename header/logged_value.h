// What a gateway's filter keeps of a header for the run's log line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// A header value that a run's log line shows (the Message-ID): the first
// kLimit bytes of the first value given, held without memory from the heap.
class LoggedValue {
 public:
  static constexpr std::size_t kLimit = 200;

  // Keeps the value of `line`, a header line whose field's value begins at
  // `value_start` (right after its colon), from after the one white-space
  // byte that follows the colon and up to its line end; only the first call
  // counts.
  void keep_first(std::string_view line, std::size_t value_start);
  // Keeps `value` as it is; only the first call of either counts.
  void keep_first_value(std::string_view value);
  std::string_view value() const { return {bytes_.data(), length_}; }

 private:
  std::array<char, kLimit> bytes_{};
  std::size_t length_ = 0;
  bool kept_ = false;
};
