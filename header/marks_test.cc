/*
 * Checks the marks against literal texts, on both sides of each rule: what may vary (letter case,
 * white space, comments, parameters) and what must be refused. Writing and reading a trace are
 * tried apart, so a mistake common to both would still show.
 */
#include "header/marks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Marks, RobotMarks) {
  struct Case {
    std::string name;
    std::string value;
    bool robot;
  };
  // Some values keep the blank that follows the colon, as a caller may pass it. The Subject row
  // repeats the first row's value to show that the field's name decides too.
  const Case cases[] = {
      {"Auto-Submitted", "auto-replied", true},
      {"auto-submitted", "Auto-Generated (vacation)", true},
      {"Auto-Submitted", "auto-notified; owner-email=\"a@b\"", true},
      {"Auto-Submitted", "no", false},
      {"Auto-Submitted", " No (a person wrote it)", false},
      {"Return-Path", "<>", true},
      {"Return-Path", " <> ", true},
      {"Return-Path", "<owner@lists.example.org>", false},
      {"Content-Type", "multipart/report; report-type=delivery-status;", true},
      {"content-type", "Multipart/Report", true},
      {"Content-Type", "multipart/mixed; boundary=x", false},
      {"Precedence", "junk", true},
      {"Precedence", "bulk", false},
      {"Precedence", "list", false},
      {"Subject", "auto-replied", false},
  };
  for (const Case& c : cases) {
    // The name and value are printed, as the line number is the same for every row.
    EXPECT_EQ(is_robot_mark(c.name, c.value), c.robot) << c.name << ": " << c.value;
  }
}

TEST(Marks, TracesAndPaths) {
  std::string trace;
  // The pieces are joined, so only the whole line is checked, not how it is divided.
  write_trace([&](std::string_view piece) { trace += piece; }, "gw.example",
              Direction::kMailToNews);
  EXPECT_EQ(trace, "X-Listgate: gw.example mail-to-news\n");
  EXPECT_TRUE(is_trace_of(" gw.example news-to-mail\r\n", "gw.example", Direction::kNewsToMail));
  EXPECT_TRUE(is_trace_of("GW.Example  News-To-Mail", "gw.example", Direction::kNewsToMail));
  // The right name with the other direction is no match.
  EXPECT_FALSE(is_trace_of("gw.example mail-to-news", "gw.example", Direction::kNewsToMail));
  EXPECT_FALSE(is_trace_of("other.example news-to-mail", "gw.example", Direction::kNewsToMail));
  // A name without a direction is no trace.
  EXPECT_FALSE(is_trace_of("gw.example", "gw.example", Direction::kNewsToMail));
  EXPECT_TRUE(path_names("news.example!gw.example!not-for-mail", "gw.example"));
  EXPECT_TRUE(path_names("a.example!news.example!GW.EXAMPLE!not-for-mail ", "gw.example"));
  // A server of that name, posted to, and one on the way are no gateway.
  EXPECT_FALSE(path_names("gw.example!not-for-mail", "gw.example"));
  EXPECT_FALSE(path_names(" GW.EXAMPLE", "gw.example"));
  // Here the entry next to "not-for-mail" is a.example; gw.example stands one too far left.
  EXPECT_FALSE(path_names("news.example!gw.example!a.example!not-for-mail", "gw.example"));
  EXPECT_FALSE(path_names("news.example!gw.example", "gw.example"));
  // Entries are compared whole, so a longer name that begins alike does not match.
  EXPECT_FALSE(path_names("news.example!gw.example.org!not-for-mail", "gw.example"));
  EXPECT_FALSE(path_names("", "gw.example"));
  EXPECT_TRUE(is_gateway_name("news-gw_1.example.org"));
  EXPECT_FALSE(is_gateway_name(""));
  EXPECT_FALSE(is_gateway_name("gw example"));
  EXPECT_FALSE(is_gateway_name("gw!x"));
}

}  // namespace
