/*
 * Builds and writes the program's lines of text. report() formats a message and sends it through
 * write_diagnostic(), which escapes it and writes it to standard error; LogWords joins name=value
 * words into one line; print() only gathers text, which finish_output() writes to standard output
 * in one go.
 */
#include "frame/diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "text/text.h"

namespace {

std::string output;

}  // namespace

// `room` must hold the prefix, the whole escaped text and a newline, even where `most` then cuts
// the text shorter. The returned view leaves out prefix and newline.
std::string_view write_diagnostic(std::string_view prefix, std::string_view text, std::size_t most,
                                  std::span<char> room) {
  std::copy(prefix.begin(), prefix.end(), room.begin());
  std::string_view escaped = escaped_for_line(text, kLineSeparators, room.subspan(prefix.size()));
  std::size_t used = std::min(escaped.size(), most);
  room[prefix.size() + used] = '\n';
  std::fwrite(room.data(), 1, prefix.size() + used + 1, stderr);
  return escaped.substr(0, used);
}

void write_diagnostic(std::string_view prefix, std::string_view text) {
  // Reckons four bytes for each byte of text: a prefix of 2 and a text of 3 get 2 + 12 + 1 = 15.
  std::string line(prefix.size() + 4 * text.size() + 1, '\0');
  write_diagnostic(prefix, text, text.size() * 4, line);
}

void LogWords::key(std::string_view key) {
  words(key);
  line_ += '=';
}

// Grows line_ to the largest size, escapes straight into it, then cuts off what was not used.
void LogWords::escaped(std::string_view text, std::string_view separators) {
  std::size_t start = line_.size();
  line_.resize(start + 4 * text.size());
  std::string_view written = escaped_for_line(text, separators, std::span(line_).subspan(start));
  line_.resize(start + written.size());
}

void LogWords::word(std::string_view name, std::string_view value) {
  key(name);
  line_ += value;
}

void LogWords::number(std::string_view name, long long value) {
  key(name);
  line_ += std::to_string(value);
}

void LogWords::message_id(std::string_view id) {
  key("message-id");
  if (id.empty()) {
    line_ += "none";
  } else {
    escaped(id, kWordSeparators);
  }
}

void LogWords::free_text(std::string_view name, std::string_view text) {
  key(name);
  escaped(text, kFreeTextSeparators);
}

void LogWords::words(std::string_view words) {
  if (!first_) line_ += ' ';
  first_ = false;
  line_ += words;
}

void print(std::string_view text) { output += text; }

bool finish_output() {
  // fwrite() may only fill the stream's buffer, so a full disk can show first at fflush().
  bool written = std::fwrite(output.data(), 1, output.size(), stdout) == output.size() &&
                 std::fflush(stdout) == 0;
  output.clear();
  if (!written) report("Couldn't write standard output");
  return written;
}

void report(const char* format, ...) {
  char line[1024];
  std::va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // vsnprintf() returns the uncut length but stores at most 1022 characters here, so a message of
  // 5000 counts as 1022.
  std::size_t used = std::min(static_cast<std::size_t>(length), sizeof line - 2);
  // An argument or a file's name may hold anything: escaped, by the rule of
  // every line that an administrator reads.
  write_diagnostic("", {line, used});
}
