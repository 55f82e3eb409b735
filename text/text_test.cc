/*
 * Table-driven checks of three text helpers: shell quoting, splitting a line into a fixed number
 * of tokens, and hex escaping. Each test compares exact results, so a change to a helper's
 * accepted characters or limits shows up here.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Text, ShellWords) {
  // Words made only of harmless characters come back bare. Inside single quotes, a quote is
  // written by closing, adding \' and reopening; the empty word needs '' or the shell would drop
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {"gardening@lists.example.org", "gardening@lists.example.org"},
      {"a+b=c,d:e%f/g_h-i.j", "a+b=c,d:e%f/g_h-i.j"},
      {"a|cmd@x", "'a|cmd@x'"},
      {"o'brien@x", "'o'\\''brien@x'"},
      {"$HOME`id`*?~#!&;(){}<> \t\n\\\"", "'$HOME`id`*?~#!&;(){}<> \t\n\\\"'"},
      {"", "''"},
  };
  for (const auto& [word, quoted] : cases) {
    EXPECT_EQ(shell_word(word), quoted) << word;
  }
}

TEST(Text, RouteTokens) {
  std::array<std::string_view, 2> tokens;
  EXPECT_EQ(split_route_tokens(" a\tb \r", tokens), RouteTokens::kRead);
  EXPECT_EQ(tokens[0], "a");
  EXPECT_EQ(tokens[1], "b");
  EXPECT_EQ(split_route_tokens("a", tokens), RouteTokens::kTooFew);
  EXPECT_EQ(split_route_tokens("a b c", tokens), RouteTokens::kTooMany);
  // The views must not be read after this statement, since the joined string is a temporary.
  EXPECT_EQ(split_route_tokens("a " + std::string(128, 'b'), tokens), RouteTokens::kTooLong);
}

// The rule, and that what it gives passes it again unchanged with fewer
// separators: the journal's escaped text shown by listgate status, a report
// escaped by lst2grp-post and again by lst2grp.
TEST(Text, EscapedForLine) {
  // The explicit length 8 keeps the leading NUL from ending the text.
  const struct {
    std::string_view text;
    std::string_view separators;
    std::string_view shown;
  } cases[] = {
      {"plain words, = and \\", kLineSeparators, "plain words, = and \\"},
      {"a=b c", kFreeTextSeparators, "a\\x3Db c"},
      {"<a b\\c@x>", kWordSeparators, "<a\\x20b\\x5Cc@x>"},
      {std::string_view("\0\t\n\r\x1b\x7f\x80\xff", 8), kLineSeparators,
       "\\x00\\x09\\x0A\\x0D\\x1B\\x7F\\x80\\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string shown = escaped_for_line(c.text, c.separators);
    EXPECT_EQ(shown, c.shown);
    // Line separators leave backslashes alone; kWordSeparators would turn \x20 into \x5Cx20.
    EXPECT_EQ(escaped_for_line(shown, kLineSeparators), shown);
  }
}

}  // namespace
