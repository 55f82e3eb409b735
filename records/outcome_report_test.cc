/*
 * Tests the parser and the writer of outcome reports, first apart and then together. A table gives
 * the parser accepted and refused lines with the parts expected of each. The second test feeds
 * written lines back to the parser, with reasons that need escaping or cutting, and last compares
 * one escaped line byte for byte.
 */
#include "records/outcome_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The last three fields count only where `taken` is true; a refused line leaves them empty.
struct ReportCase {
  std::string said;
  bool taken;
  std::string outcome, filed, reason;
};

TEST(OutcomeReport, TakesOneLineOfAWordFromTheTable) {
  const std::vector<ReportCase> cases = {
      {"posted\n", true, "posted", "", ""},
      {"duplicate 435 Duplicate\n", true, "duplicate", "", "435 Duplicate"},
      {"filed refused/20261224-101355.k2Jd9a: 441 Bad From: field\n", true, "filed",
       "refused/20261224-101355.k2Jd9a", "441 Bad From: field"},
      {"filed /var/spool/x: \n", true, "filed", "/var/spool/x", ""},
      {"posted", false, "", "", ""},                         // no line end: cut, or still being written
      {"posted\nposted\n", false, "", "", ""},               // more than one line
      {"posted\r\n", false, "", "", ""},                     // a control byte
      {"mailed\n", false, "", "", ""},                       // not the gateway's word
      {"Posted\n", false, "", "", ""},
      {"filed\n", false, "", "", ""},                        // no file
      {"filed refused/x\n", false, "", "", ""},              // no reason
      {"filed : why\n", false, "", "", ""},
      {"filed refused/a b: why\n", false, "", "", ""},       // a blank would split the journal's word
      {"\n", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.said);
    // The report's views point into `c.said`, which the table keeps alive through the checks.
    std::optional<OutcomeReport> report = parse_outcome_report(c.said, kPostingOutcomes);
    ASSERT_EQ(report.has_value(), c.taken);
    if (!report) continue;
    EXPECT_EQ(report->outcome, c.outcome);
    EXPECT_EQ(report->filed, c.filed);
    EXPECT_EQ(report->reason, c.reason);
  }
}

// What a command writes is what the frame takes, whatever the reason holds.
TEST(OutcomeReport, TheLineOfAReportIsTaken) {
  // Twice the limit, so the line must be cut: "filed refused/x: " takes 17 bytes, which leaves
  // 1006 of the 2048 for the reason before the LF.
  const std::string long_reason(2 * kOutcomeReportLimit, 'r');
  const std::vector<OutcomeReport> reports = {
      {"posted", "", ""},
      {"duplicate", "", "435 Duplicate\r"},
      {"filed", "refused/x", "441 a\tb\x7f"},
      {"filed", "refused/x", long_reason},
  };
  for (const OutcomeReport& report : reports) {
    std::string line = outcome_report_line(report);
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), kOutcomeReportLimit);
    std::optional<OutcomeReport> taken = parse_outcome_report(line, kPostingOutcomes);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->outcome, report.outcome);
    // The reason is not compared, since escaping and the cut may change it on the way.
    EXPECT_EQ(taken->filed, report.filed);
  }
  // The CR comes out as the four characters \x0D, which are printable, so the parser's check for
  // control bytes lets them pass.
  EXPECT_EQ(outcome_report_line({"duplicate", "", "435 a\rb"}), "duplicate 435 a\\x0Db\n");
}

}  // namespace
