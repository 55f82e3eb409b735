#include "platform/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

void LineStarts::add(std::string_view text) {
  Start start{{}, std::min(text.size(), kBytes)};
  std::copy_n(text.begin(), start.length, start.bytes.begin());
  for (std::size_t i = 0; i < std::min(count_, kGroups); ++i) {
    if (starts_[i].length == start.length && starts_[i].bytes == start.bytes) return;
  }
  // Past kGroups texts a group takes several, and so also the lines that
  // begin with a mix of their bytes.
  std::size_t group = count_ % kGroups;
  if (count_ < kGroups) starts_[group] = start;
  ++count_;
  auto bit = static_cast<std::uint8_t>(1u << group);
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (i < start.length) {
      auto byte = static_cast<unsigned char>(start.bytes[i]);
      low_[i][byte & 0x0f] |= bit;
      high_[i][byte >> 4] |= bit;
    } else {
      for (std::uint8_t& groups : low_[i]) groups |= bit;
      for (std::uint8_t& groups : high_[i]) groups |= bit;
    }
  }
}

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
    long count = input_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (count < 0) {
      failed_ = true;
      return Status::kError;
    }
    if (count == 0) at_end_ = true;
    end_ += static_cast<std::size_t>(count);
  }
}

namespace {

#if defined(__x86_64__)

constexpr std::size_t kBlock = 64;

// The mask of the bytes of the 32 at `bytes` that equal `byte`.
__attribute__((target("avx2"))) inline std::uint32_t equal_bytes(__m256i bytes, __m256i byte) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, byte)));
}

// The mask of the 32 bytes at `bytes` that the tables `low` and `high` give
// a group for: those that a text of `stops` may have first.
__attribute__((target("avx2"))) inline std::uint32_t first_bytes(const char* bytes, __m256i low,
                                                                 __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  __m256i groups = _mm256_and_si256(
      _mm256_shuffle_epi8(low, _mm256_and_si256(loaded, nibble)),
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(loaded, 4), nibble)));
  return ~equal_bytes(groups, _mm256_setzero_si256());
}

// Scans the lines from `line`, which is known to be in the run when it is
// whole and short enough, a block of 64 bytes at a time: the LFs, the ones
// followed by a byte that a text of `stops` may begin with, and the length
// of the line that reaches into the block, with no branch per line; only the
// lines after such LFs are looked at one by one. Each block is stored at
// `into` as it is scanned, as far as the lines must end, `room_end`;
// `copied` is moved to the end of what was stored. Gives the start of the
// first line not yet known to be in the run; `open` stays true when that
// line still may be (it is whole and short enough as far as the scan
// looked). Needs max_line >= kBlock, so that a line that begins and ends
// within one block is never too long.
__attribute__((target("avx2"))) const char* scan_blocks(const char* line, const char* end,
                                                        const char* room_end,
                                                        std::size_t max_line,
                                                        const LineStarts& stops, bool& open,
                                                        char* into, const char*& copied) {
  // A byte shuffle looks up 16-entry tables within each 128-bit lane.
  __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.low()[0].data())));
  __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.high()[0].data())));
  const __m256i lf = _mm256_set1_epi8('\n');
  const char* start = line;
  const char* block = line;
  // Every byte that is looked at is buffered: the first kBytes after the
  // block's last LF too.
  while (end - block >= static_cast<std::ptrdiff_t>(kBlock + LineStarts::kBytes) &&
         room_end - block >= static_cast<std::ptrdiff_t>(kBlock)) {
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    // Stored at once, so that the bytes are not loaded again for the copy.
    char* stored = into + (block - start);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stored), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stored + 32), second);
    copied = block + kBlock;
    std::uint64_t lfs = equal_bytes(first, lf) |
                        static_cast<std::uint64_t>(equal_bytes(second, lf)) << 32;
    std::uint64_t candidates =
        lfs & (first_bytes(block + 1, low, high) |
               static_cast<std::uint64_t>(first_bytes(block + 33, low, high)) << 32);
    // The line that reaches into the block ends at its first LF; those after
    // it are shorter than a block.
    auto first_end = static_cast<std::size_t>(std::countr_zero(lfs));
    if (static_cast<std::size_t>(block + first_end - line) >= max_line) {
      open = false;
      return line;
    }
    for (; candidates != 0; candidates &= candidates - 1) {
      const char* next = block + std::countr_zero(candidates) + 1;
      if (stops.may_begin(next)) {
        open = false;
        return next;
      }
    }
    if (lfs != 0) line = block + kBlock - std::countl_zero(lfs);
    block += kBlock;
  }
  return line;
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

#endif

}  // namespace

std::size_t LineReader::copy_run(const LineStarts& stops, std::span<char> into) {
  const char* start = buffer_.data() + begin_;
  const char* end = buffer_.data() + end_;
  // Where the lines of the run must end: within what is buffered and `into`.
  const char* room_end = start + std::min(end_ - begin_, into.size());
  auto may_join = [&](const char* line) {
    return end - line >= static_cast<std::ptrdiff_t>(LineStarts::kBytes) && !stops.may_begin(line);
  };
  const char* line = start;
  const char* copied = start;
  bool open = may_join(line);
#if defined(__x86_64__)
  if (open && max_line_ >= kBlock && has_avx2()) {
    line = scan_blocks(line, end, room_end, max_line_, stops, open, into.data(), copied);
  }
#endif
  while (open) {
    std::size_t window = std::min(static_cast<std::size_t>(room_end - line), max_line_);
    const void* lf = std::memchr(line, '\n', window);
    // Unfinished, too long or too long for `into`: next() gives it.
    if (lf == nullptr) break;
    line = static_cast<const char*>(lf) + 1;
    open = may_join(line);
  }
  if (line > copied) {
    std::memcpy(into.data() + (copied - start), copied, static_cast<std::size_t>(line - copied));
  }
  auto length = static_cast<std::size_t>(line - start);
  begin_ += length;
  return length;
}
