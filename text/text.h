// Byte rules that every part of the gateways shares.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// White space: bytes 9 to 13 (tab, LF, VT, FF, CR) and 32. A byte above 127
// is never white space, and neither is NUL.
constexpr bool is_white_space(char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// `text` without white space at either end.
constexpr std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

constexpr char lower_ascii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Compares two texts, taking the ASCII letters A-Z as their lower-case forms;
// every other byte must be equal.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// The longest route token (newsgroup, address, header name or match text) that
// a configuration may give.
constexpr std::size_t kMaxTokenLength = 127;

// How split_route_tokens() ended.
enum class RouteTokens {
  kRead,     // all of them, and nothing after them
  kTooFew,   // the value ran out; the tokens not found are empty
  kTooLong,  // the last token read is longer than kMaxTokenLength; those after it are empty
  kTooMany,  // all of them, and more after the last
};

// Reads the first tokens.size() runs of non-white-space bytes of a route's
// value, as a C "%s %s ..." scan does: white space before each is skipped;
// the reading stops at a token that is missing or too long. tokens[i] points
// into `text`.
RouteTokens split_route_tokens(std::string_view text, std::span<std::string_view> tokens);

// `text` for a line of output: its line end left out, a control byte as \t,
// \r or \xHH, a backslash as \\, cut after `limit` bytes with "...".
std::string shown(std::string_view text, std::size_t limit = 200);

// `text` between single quotes, as a line on standard error names a value.
std::string single_quoted(std::string_view text);

// `word` as the shell reads it as one word and nothing else: as it is where
// it holds only letters, digits and the bytes "%+,-./:=@_", else between
// single quotes (a single quote inside as '\'').
std::string shell_word(std::string_view word);

// `bytes` as lower-case hexadecimal digits, two a byte (a digest, a token).
std::string lower_hex(std::span<const unsigned char> bytes);

// A 64-bit FNV-1a digest of the bytes given, in order: the same bytes give
// the same digest on every run and host.
class Digest {
 public:
  void update(std::string_view bytes) {
    for (char byte : bytes) {
      state_ ^= static_cast<unsigned char>(byte);
      state_ *= 0x100000001b3ULL;
    }
  }
  // Sixteen lower-case hexadecimal digits.
  void hex(std::span<char, 16> out) const {
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) out[i] = kDigits[(state_ >> (60 - 4 * i)) & 15];
  }

 private:
  unsigned long long state_ = 0xcbf29ce484222325ULL;
};

// The one rule by which a line that an administrator reads (the journal, a
// log line, a line on standard error, a filed copy's Reason:, listgate's
// output) shows bytes that came from outside, a field that a sender wrote
// or a server's reply: every byte that is not printable ASCII (a control
// byte, a byte above 127) and every byte of `separators`, those that give
// the line its parts, as "\xHH". Written into `room`, at least four bytes
// for each of text's. What it gives is printable ASCII alone, which the
// rule with fewer separators leaves as it is.
std::string_view escaped_for_line(std::string_view text, std::string_view separators,
                                  std::span<char> room);
std::string escaped_for_line(std::string_view text, std::string_view separators);

// The separators of a value among a line's words ("message-id=VALUE"): the
// blank that ends it, and the backslash, so that the value reads back as it
// was (the journal matches Message-IDs so).
inline constexpr std::string_view kWordSeparators = " \\";
// The separator of the free text that ends a journal or log line
// ("reason=...", "error=..."): the "=" of a key, so that nothing in it reads
// as one of the line's words.
inline constexpr std::string_view kFreeTextSeparators = "=";
// A line on standard error, a filed copy's Reason: and listgate's output
// need none beside the line end, a control byte.
inline constexpr std::string_view kLineSeparators = "";
