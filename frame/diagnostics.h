// The one way that a program of the family says something: a line on
// standard error, in one write; the key=value words of a log line; and
// listgate's output, written whole at the end. What
// either quotes from outside (a message, a server, an argument) is escaped
// by the rule of every line that an administrator reads (text/text.h).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// A program's output (listgate's), gathered and written at the end.
void print(std::string_view text);
// Writes what print() gathered to standard output. False, with a line on
// standard error, when that fails.
bool finish_output();

// One line on standard error, in the gateways' words, written whole by
// write_diagnostic(). Where every byte counts, the frame has its own.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);

// Writes `prefix` as it is (a program's name and ": ", or nothing), `text`
// escaped and cut to `most` bytes, and a line end, in one write, building
// the line in `room` and taking nothing from the heap. `room` holds the
// prefix, four bytes for each of text's and the line end. Gives the text as
// written, without prefix and line end.
std::string_view write_diagnostic(std::string_view prefix, std::string_view text, std::size_t most,
                                  std::span<char> room);

// The same without a bound, the line built on the heap.
void write_diagnostic(std::string_view prefix, std::string_view text);

// Appends the words of a log line to `line`, after what it holds already,
// a blank between two words. Where `line` has its room
// reserved (four bytes for each byte that is escaped), appending takes
// nothing from the heap, so that a line built once a message is handed off
// cannot fail for memory.
class LogWords {
 public:
  explicit LogWords(std::string& line) : line_(line) {}

  // "KEY=VALUE", VALUE as it is: a word of the program's own.
  void word(std::string_view key, std::string_view value);
  void number(std::string_view key, long long value);
  // "message-id=ID", the ID escaped as a word, or "none" where it is empty.
  void message_id(std::string_view id);
  // "KEY=TEXT", the text escaped as the last, free text of a line.
  void free_text(std::string_view key, std::string_view text);
  // Words that another part made, as they are.
  void words(std::string_view words);

 private:
  void key(std::string_view key);
  void escaped(std::string_view text, std::string_view separators);

  std::string& line_;
  bool first_ = true;
};
