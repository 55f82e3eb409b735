/*
 * Cuts text into tokens and renders bytes as quoted, escaped or hexadecimal text. The functions
 * keep no state between calls. The tokens and the span form of escaped_for_line are views into the
 * caller's memory, which must outlive them; the other functions return strings of their own.
 */
#include "text/text.h"


RouteTokens split_route_tokens(std::string_view text, std::span<std::string_view> tokens) {
  // Cleared first, since an early return below would otherwise leave the caller's old views in the
  // later tokens.
  for (std::string_view& token : tokens) token = std::string_view();
  std::size_t position = 0;
  for (std::string_view& token : tokens) {
    while (position < text.size() && is_white_space(text[position])) ++position;
    std::size_t start = position;
    while (position < text.size() && !is_white_space(text[position])) ++position;
    token = text.substr(start, position - start);
    // White space is already skipped, so an empty token can only mean the end of the text.
    if (token.empty()) return RouteTokens::kTooFew;
    if (token.size() > kMaxTokenLength) return RouteTokens::kTooLong;
  }
  while (position < text.size() && is_white_space(text[position])) ++position;
  return position == text.size() ? RouteTokens::kRead : RouteTokens::kTooMany;
}

std::string single_quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain = "%+,-./:=@_";
  // An empty word must be quoted: bare, it would vanish from the command line.
  bool plain = !word.empty();
  for (char byte : word) {
    bool letter_or_digit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9');
    if (!letter_or_digit && kPlain.find(byte) == std::string_view::npos) plain = false;
  }
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char byte : word) {
    if (byte == '\'') {
      // Ends the quoted part, adds an escaped quote and opens a new part: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += byte;
    }
  }
  return quoted + "'";
}

std::string_view escaped_for_line(std::string_view text, std::string_view separators,
                                  std::span<char> room) {
  std::size_t used = 0;
  for (char byte : text) {
    // Unsigned, so that a byte above 127 can't give a negative index: 0xE9 gives digits 14 and 9,
    // "\xE9".
    auto code = static_cast<unsigned char>(byte);
    if (code >= 32 && code < 127 && separators.find(byte) == std::string_view::npos) {
      room[used++] = byte;
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      room[used++] = '\\';
      room[used++] = 'x';
      room[used++] = kDigits[code >> 4];
      room[used++] = kDigits[code & 15];
    }
  }
  return {room.data(), used};
}

std::string escaped_for_line(std::string_view text, std::string_view separators) {
  std::string room(4 * text.size(), '\0');
  // Cuts the worst-case room to what was used: "a b" with a blank as separator takes 6 of 12
  // bytes.
  room.resize(escaped_for_line(text, separators, room).size());
  return room;
}

std::string shown(std::string_view text, std::size_t limit) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts bytes of the input, not of the output; a text of exactly `limit` bytes gets no dots.
    if (i == limit) return result + "...";
    auto code = static_cast<unsigned char>(text[i]);
    if (text[i] == '\t') {
      result += "\\t";
    } else if (text[i] == '\r') {
      result += "\\r";
    } else if (text[i] == '\\') {
      result += "\\\\";
    } else if (code < 32 || code == 127) {
      constexpr char kDigits[] = "0123456789ABCDEF";
      result += "\\x";
      result += kDigits[code >> 4];
      result += kDigits[code & 15];
    } else {
      // Bytes above 127 pass unchanged here, unlike in escaped_for_line.
      result += text[i];
    }
  }
  return result;
}

std::string lower_hex(std::span<const unsigned char> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  digits.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    digits += kDigits[byte >> 4];
    digits += kDigits[byte & 15];
  }
  return digits;
}
