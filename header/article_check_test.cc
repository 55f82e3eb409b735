/*
 * Checks check_article_header() and the parsers beside it on literal headers, comparing what is
 * posted byte for byte and refusals by a few of their words. Several tests append one field under
 * test to a header that is otherwise complete, so that nothing is mended and the rest of the
 * output is that field alone. The sender and the time of posting come from the constant kMends,
 * which makes the mended lines predictable.
 */
#include "header/article_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The envelope sender is a bare address: mend_fields() tests it with is_mail_address() and writes
// it into the From as it stands.
const ArticleMends kMends{"envelope@example.org", "Thu, 24 Dec 2026 10:13:55 +0000"};
// Has the four fields that are required or mended, and no empty line at its end, so that a test
// can append further fields to it.
constexpr std::string_view kComplete =
    "From: Ann <ann@example.org>\n"
    "Newsgroups: local.gardening\n"
    "Subject: Tomatoes\n"
    "Date: Thu, 24 Dec 2026 09:00:00 +0100\n";

// The header's own lines are expected back unchanged, so each case must already be written as
// "Name: value", without empty or delivery fields.
TEST(ArticleCheck, MendsWhatAReaderDoesNotSee) {
  struct Case {
    std::string header;
    ArticleMends mends;
    std::string added;  // after the header's own lines, in order
  };
  const std::string groups = "Newsgroups: local.gardening\n";
  const std::string date = "Date: 24 Dec 2026 09:00 GMT\n";
  // The second case puts Reply-To before Sender, to show that the choice goes by name and not by
  // place. In the third, "no address" is no mailbox, so Reply-To is taken, its comment included.
  const Case cases[] = {
      {std::string(kComplete), kMends, ""},
      // From: Sender first, then Reply-To, then the envelope.
      {groups + date + "Subject: s\nReply-To: r@x.org\nSender: Bot <s@x.org>\n", kMends,
       "From: Bot <s@x.org>\n"},
      {groups + date + "Subject: s\nSender: no address\nReply-To: r@x.org (R)\n", kMends,
       "From: r@x.org (R)\n"},
      {groups + date + "Subject: s\n", kMends, "From: envelope@example.org\n"},
      {groups + "From: a@x.org\n", kMends,
       "Subject: (no subject)\nDate: Thu, 24 Dec 2026 10:13:55 +0000\n"},
      // Line ends as the first line has them; a field name in any case.
      {"newsgroups: a.b\r\nFROM: a@x.org\r\nsubject: s\r\n", kMends,
       "Date: Thu, 24 Dec 2026 10:13:55 +0000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ArticleCheck check = check_article_header(c.header, c.mends);
    ASSERT_TRUE(check.acceptable) << check.refusal;
    EXPECT_EQ(check.header, c.header + c.added);
  }
}

// The field unfolds to nothing, so it is left out and a new one is added at the end; keeping it as
// well would post two Subject fields.
TEST(ArticleCheck, AnEmptySubjectIsReplaced) {
  ArticleCheck check = check_article_header(
      "From: a@x.org\nSubject:  \n \nNewsgroups: a.b\nDate: 1 Jan 2026 00:00:00 +0000\n", kMends);
  ASSERT_TRUE(check.acceptable);
  EXPECT_EQ(check.header,
            "From: a@x.org\nNewsgroups: a.b\nDate: 1 Jan 2026 00:00:00 +0000\n"
            "Subject: (no subject)\n");
}

TEST(ArticleCheck, LeavesOutWhatTheMailServerAddedOnDelivery) {
  ArticleCheck check = check_article_header(
      "Return-Path: <bounce@x.org>\nFrom: a@x.org\nX-Original-To: g@x.org\nSubject: s\n"
      "delivered-to: g@x.org\nNewsgroups: a.b\nDate: 1 Jan 2026 00:00 +0000\n",
      kMends);
  ASSERT_TRUE(check.acceptable);
  EXPECT_EQ(check.header, "From: a@x.org\nSubject: s\nNewsgroups: a.b\nDate: 1 Jan 2026 00:00 +0000\n");
}

// What a server refuses in a line and a reader does not see once unfolded.
TEST(ArticleCheck, FoldsLongLinesAndDropsBlankContinuations) {
  // A complete header, so that no mended field follows and what comes after head.size() is the
  // fields under test alone.
  const std::string head = "From: a@x.org\nSubject: s\nNewsgroups: a.b\nDate: 1 Jan 2026 00:00 +0000\n";
  std::string ids;
  // Each id takes 29 bytes with its blank, 60 of them 1740. After "References:" the blanks lie at
  // 11 + 29k, the last within the limit at 997, so one fold leaves pieces of 997 and 754 bytes.
  for (int i = 0; i < 60; ++i) ids += " <" + std::string(20, 'a' + static_cast<char>(i % 26)) + "@x.org>";
  const std::string references = "References:" + ids;  // 1740 bytes
  // The References line ends in CR LF though the header's first line does not: a fold takes the
  // line end of the line it cuts. The middle line of X-B holds blanks alone and must go.
  ArticleCheck check = check_article_header(head + references + "\r\nX-B: y\n \t\n\tz\n", kMends);
  ASSERT_TRUE(check.acceptable);
  std::string folded = check.header.substr(head.size());
  std::string unfolded;
  // A fold leaves its blank at the start of the next piece, so dropping the line ends alone must
  // give back the field's text exactly.
  for (char byte : folded) {
    if (byte != '\r' && byte != '\n') unfolded += byte;
  }
  EXPECT_EQ(unfolded, references + "X-B: y\tz");
  std::size_t longest = 0;
  for (std::size_t start = 0; start < folded.size();) {
    // Relies on a line end after the last line; without one, find() would give npos and `start`
    // would wrap round to 0.
    std::size_t end = folded.find('\n', start);
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  EXPECT_LE(longest, 999u);  // 998 and the CR
  EXPECT_TRUE(folded.ends_with("g>\r\nX-B: y\n\tz\n")) << folded;
  // The fold comes at the last blank within the limit: a line of 999 bytes
  // would be cut at 999.
  std::string subject = "Subject: " + std::string(1200, 's');
  // The line has 1209 bytes. The search goes back from offset 998, so it misses the blank at 999
  // and cuts at 509, into pieces of 509 and 700 bytes.
  subject[509] = ' ';
  subject[999] = ' ';
  ArticleCheck folded_subject = check_article_header(
      "From: a@x.org\nNewsgroups: a.b\nDate: 1 Jan 2026 00:00 +0000\n" + subject + "\n", kMends);
  ASSERT_TRUE(folded_subject.acceptable);
  EXPECT_TRUE(folded_subject.header.ends_with("\n" + subject.substr(0, 509) + "\n" +
                                              subject.substr(509) + "\n"))
      << folded_subject.header;
  // Without a blank to fold at, the line stays.
  const std::string word = "X-Long: " + std::string(1200, 'w') + "\n";
  // The one blank, at offset 7, lies before the value's first byte at 8. A cut there would leave a
  // first line without a value, so none is made.
  EXPECT_EQ(check_article_header(head + word, kMends).header, head + word);
}

// Old mailers' fields, which a reader unfolds to the same value and INN
// refuses ("no colon-space, or empty content line").
TEST(ArticleCheck, WritesEachFieldAsAServerTakesIt) {
  const std::string head(kComplete);
  // A tab after the colon does not count as the space, so one is put before it. Where the first
  // line is blank, its line break goes and the continuation's own blank can serve as that space;
  // later line breaks stay, as before " c".
  const struct {
    std::string_view field;
    std::string_view posted;  // "" where the field is left out
  } cases[] = {
      {"X-A: b\n", "X-A: b\n"},
      {"X-A : b\n", "X-A: b\n"},
      {"x-original-newsgroups \t: alt.evil\n", "x-original-newsgroups: alt.evil\n"},
      {"X-A:b\n", "X-A: b\n"},
      {"X-A:\tb\n", "X-A: \tb\n"},
      {"X-A:\n b\n", "X-A: b\n"},
      {"X-A: \r\n\tb\r\n c\r\n", "X-A: \tb\r\n c\r\n"},
      {"X-A:\n", ""},
      {"X-A:  \n \n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ArticleCheck check = check_article_header(head + std::string(c.field), kMends);
    ASSERT_TRUE(check.acceptable) << check.refusal;
    EXPECT_EQ(check.header, head + std::string(c.posted));
  }
}

TEST(ArticleCheck, GivesTheGroupsAndTheMessageId) {
  ArticleCheck check = check_article_header(
      std::string(kComplete) + "Message-ID: <a.1@x.org>\nX-Other: y\n\tfolded\n", kMends);
  ASSERT_TRUE(check.acceptable);
  EXPECT_EQ(check.message_id, "<a.1@x.org>");
  // Unfolding drops the line end but keeps the blank, giving "a.b, c.d"; each name is trimmed
  // after the split at the comma.
  ArticleCheck two = check_article_header(
      "From: a@x.org\nSubject: s\nDate: 1 Jan 2026 00:00 +0000\nNewsgroups: a.b,\n c.d\n", kMends);
  ASSERT_TRUE(two.acceptable);
  EXPECT_EQ(two.newsgroups, (std::vector<std::string>{"a.b", "c.d"}));
}

TEST(ArticleCheck, RefusesWhatNoMendLifts) {
  const std::string from = "From: a@x.org\n";
  const std::string subject = "Subject: s\n";
  const std::string date = "Date: 1 Jan 2026 00:00 +0000\n";
  const std::string groups = "Newsgroups: a.b\n";
  // Each header is broken at one point, and the second string need only occur in the refusal.
  // Repeated fields differ in case in some rows, since names are matched without regard to it.
  // "a.b," fails on the empty name after its comma: the split still runs once with `start` equal
  // to the size, 4.
  const std::pair<std::string, std::string> cases[] = {
      {from + subject + date, "no Newsgroups field"},
      {from + subject + date + groups + "NEWSGROUPS: c.d\n", "two Newsgroups fields"},
      {from + subject + date + "Newsgroups: a..b\n", "is not a list of newsgroup names"},
      {from + subject + date + "Newsgroups: a.b,\n", "is not a list of newsgroup names"},
      {from + "from: b@x.org\n" + subject + date + groups, "two From fields"},
      {"From: Ann\n" + subject + date + groups, "holds no mail address"},
      {"From: Ann <ann>\n" + subject + date + groups, "holds no mail address"},
      {subject + date + groups, "no From field, and no Sender"},
      {from + subject + "Subject: t\n" + date + groups, "two Subject fields"},
      {from + subject + "Date: yesterday\n" + groups, "is not a date"},
      {from + subject + date + date + groups, "two Date fields"},
      {from + subject + date + groups + "Message-ID: nobrackets@x\n", "is not <local@domain>"},
      {from + subject + date + groups + "Message-ID: <a@x>\nMessage-Id: <b@x>\n",
       "two Message-ID fields"},
      {from + subject + date + groups + "a line without a colon\n", "begins no field"},
  };
  for (const auto& [header, words] : cases) {
    SCOPED_TRACE(header);
    ArticleMends mends = kMends;
    // Holds no address, so that the header without a From cannot be mended from the envelope, as
    // it would be with kMends.
    mends.envelope_sender = "<>";
    ArticleCheck check = check_article_header(header, mends);
    EXPECT_FALSE(check.acceptable);
    EXPECT_NE(check.refusal.find(words), std::string::npos) << check.refusal;
  }
}

TEST(ArticleCheck, DatesAndMailboxes) {
  // The day's name is only looked up, not compared with the date; a year of two digits and a zone
  // of one letter pass.
  for (std::string_view date : {"Thu, 24 Dec 2026 10:13:55 +0100", "24 Dec 2026 10:13 GMT",
                                "Mon, 1 jan 98 01:00:00 -0500", "1 Jan 2026 00:00:00 +0000 (UTC)",
                                "1 Jan 2026 00:00:00 Z"}) {
    EXPECT_TRUE(is_message_date(date)) << date;
  }
  // Without its comma "Thu" is read as the day of the month. A numeric zone needs four digits
  // after its sign, and a missing one reads as an empty word, which is no zone.
  for (std::string_view date : {"", "yesterday", "Thu 24 Dec 2026 10:13:55 +0100",
                                "24 Dez 2026 10:13 GMT", "24 Dec 2026 10:13", "24 Dec 2026 1013 +0000",
                                "Xyz, 24 Dec 2026 10:13 +0000", "24 Dec 2026 10:13 +01"}) {
    EXPECT_FALSE(is_message_date(date)) << date;
  }
  for (std::string_view mailbox : {"a@x.org", "Ann <a@x.org>", "\"Ann, B\" <a@x.org>",
                                   "a@x.org (Ann)", " <a@x.org> "}) {
    EXPECT_TRUE(is_mailbox(mailbox)) << mailbox;
  }
  for (std::string_view mailbox : {"", "Ann", "Ann <>", "Ann <a@x.org", "a@x.org (Ann",
                                   "Ann a@x.org"}) {
    EXPECT_FALSE(is_mailbox(mailbox)) << mailbox;
  }
}

// The offset is that of the empty line itself: 5 after "A: b" and LF, 6 after CR LF. A line
// holding a blank does not end the header, so the last case gives its full 12 bytes.
TEST(ArticleCheck, WhereTheHeaderEnds) {
  EXPECT_EQ(header_length("A: b\n\nbody\n"), 5u);
  EXPECT_EQ(header_length("A: b\r\n\r\nbody"), 6u);
  EXPECT_EQ(header_length("\nbody"), 0u);
  EXPECT_EQ(header_length("A: b\nC: d"), 9u);
  EXPECT_EQ(header_length("A: b\n \nC: d\n"), 12u);
}

}  // namespace
