#include "nntp/client.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
