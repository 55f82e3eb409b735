#include "nntp/client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(ArticleOnTheWire, LineEndsDotsAndTheEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"A: b\n\nbody\n", "A: b\r\n\r\nbody\r\n.\r\n"},
      // CR LF stays as it is, and is not doubled.
      {"A: b\r\n\r\nbody\r\n", "A: b\r\n\r\nbody\r\n.\r\n"},
      // A line that begins with a dot gets another; a lone dot too.
      {"A: b\n\n.\n..x\n. \n", "A: b\r\n\r\n..\r\n...x\r\n.. \r\n.\r\n"},
      // A last line without its line end is ended.
      {"A: b\n\nlast", "A: b\r\n\r\nlast\r\n.\r\n"},
      // 8-bit bytes, NUL, a CR inside a line and a long line pass as they are.
      {"A: \xE9t\xE9\n\nx\ry\0z\n"s + std::string(5000, 'l') + "\n",
       "A: \xE9t\xE9\r\n\r\nx\ry\0z\r\n"s + std::string(5000, 'l') + "\r\n.\r\n"},
      {"", ".\r\n"},
  };
  for (const auto& [article, wire] : cases) {
    EXPECT_EQ(article_on_the_wire(article), wire) << article;
  }
}

TEST(DataLines, DotStuffingUndoneAndLinesEndedByLf) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"A: b", "", "body"}, "A: b\n\nbody\n"},
      // A doubled dot loses one; a line of two dots is a line of one.
      {{"..x", "..", "...", ". y"}, ".x\n.\n..\n y\n"},
      // A CR inside a line, 8-bit bytes and NUL pass as they are.
      {{"x\ry", "\xE9t\xE9", "a\0b"s}, "x\ry\n\xE9t\xE9\na\0b\n"s},
      {{""}, "\n"},
  };
  for (const auto& [lines, text] : cases) {
    std::string joined;
    for (const std::string& line : lines) append_data_line(joined, line);
    EXPECT_EQ(joined, text);
  }
}

TEST(GroupStatus, TheNumbersOfA211Reply) {
  struct Case {
    int code;
    std::string line;
    std::optional<GroupStatus> status;
  };
  const Case cases[] = {
      {211, "211 1234 3000234 3002322 misc.test", GroupStatus{1234, 3000234, 3002322}},
      {211, "211 0 4 3 local.empty", GroupStatus{0, 4, 3}},
      // Blanks between the numbers, and nothing after them.
      {211, "211  2  1   2", GroupStatus{2, 1, 2}},
      {211, "211 9223372036854775807 1 2 g", GroupStatus{9223372036854775807, 1, 2}},
      {211, "211 1 2", std::nullopt},
      {211, "211 x 1 2 g", std::nullopt},
      {211, "211 1 2 3x g", std::nullopt},
      {211, "211 -1 2 3 g", std::nullopt},
      {211, "211 99999999999999999999 1 2 g", std::nullopt},
      {411, "411 no such group", std::nullopt},
  };
  for (const Case& test : cases) {
    std::optional<GroupStatus> status = group_status(Reply{test.code, test.line});
    ASSERT_EQ(status.has_value(), test.status.has_value()) << test.line;
    if (!status) continue;
    EXPECT_EQ(status->count, test.status->count) << test.line;
    EXPECT_EQ(status->low, test.status->low) << test.line;
    EXPECT_EQ(status->high, test.status->high) << test.line;
  }
}

}  // namespace
