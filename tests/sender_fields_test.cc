// What a sender writes into a field that only a news server or a moderator
// may set steers neither gateway: lst2grp keeps it for the reader under a
// name that no server acts on, beside the one Newsgroups field of its route;
// grp2lst mails none of them, and no control message at all.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

struct SenderField {
  std::string field;        // one field, its line end included
  bool makes_control = false;  // an article with it is a control message
};

const SenderField kFields[] = {
    {"Newsgroups: alt.anything\n"},
    {"newsgroups: local.test\n"},
    {"NEWSGROUPS :local.test,alt.x\n"},
    {"Newsgroups: alt.anything,\n local.test\n"},
    {"Control: cancel <an-article@example.org>\n", true},
    {"control: newgroup alt.mine\n", true},
    {"Also-Control: cancel <an-article@example.org>\n", true},
    {"Approved: moderator@example.org\n"},
    {"Supersedes: <an-article@example.org>\n"},
    {"Path: not-for-mail\n"},
    {"Xref: news.example.org local.test:12\n"},
    {"Injection-Info: news.example.org; posting-host=\"198.51.100.7\"\n"},
    {"Injection-Date: Thu, 24 Dec 2026 10:00:00 +0000\n"},
    {"NNTP-Posting-Host: 198.51.100.7\n"},
    {"NNTP-Posting-Date: Thu, 24 Dec 2026 10:00:00 +0000\n"},
    {"Followup-To: alt.anything\n"},
    {"Distribution:\tworld\n"},
};

TEST(SenderFields, Lst2grpKeepsThemUnderAPrefixAndWritesOneNewsgroups) {
  const std::string config = "List <gardening.lists.example.org> List-Id: local.gardening\n";
  const std::string rest = "List-Id: Gardening <gardening.lists.example.org>\nSubject: s\n\n"
                           "Newsgroups: alt.body\nbody\n";
  for (const SenderField& sender : kFields) {
    SCOPED_TRACE(sender.field);
    GatewayOutcome outcome = run_gateway_program(
        LST2GRP_PATH, "lst2grp", {config, "To: gardening@lists.example.org\n" + sender.field + rest});
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    EXPECT_EQ(without_added_lines(outcome.handed_off),
              "X-Original-" + sender.field + "Newsgroups: local.gardening\n" + rest);
  }
  // Unrouted, the same holds of what is filed, and no group it names is used.
  GatewayOutcome unrouted = run_gateway_program(
      LST2GRP_PATH, "lst2grp", {config, "Newsgroups: local.test\nSubject: s\n\nbody\n"});
  EXPECT_EQ(unrouted.status, 0);
  EXPECT_TRUE(unrouted.commands.empty());
  ASSERT_EQ(unrouted.filed.size(), 1u);
  EXPECT_EQ(without_added_lines(unrouted.filed[0]),
            "X-Original-Newsgroups: local.test\nSubject: s\n\nbody\n");
}

TEST(SenderFields, Grp2lstMailsNoneOfThem) {
  const std::string config = "List local.gardening gardening@lists.example.org\n";
  const std::string rest = "Subject: s\n\nControl: cancel <x@y>\nbody\n";
  for (const SenderField& sender : kFields) {
    SCOPED_TRACE(sender.field);
    GatewayOutcome outcome = run_gateway_program(
        GRP2LST_PATH, "grp2lst", {config, "Newsgroups: local.gardening\n" + sender.field + rest});
    if (sender.makes_control) {
      EXPECT_EQ(outcome.status, 255);
      EXPECT_TRUE(outcome.commands.empty());
      EXPECT_NE(outcome.error_output.find("control message"), std::string::npos);
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.error_output;
      EXPECT_EQ(outcome.commands,
                std::vector<std::string>{"rmail gardening@lists.example.org < grp2lst.tmp"});
      EXPECT_EQ(without_added_lines(outcome.handed_off), rest);
    }
  }
}

}  // namespace
