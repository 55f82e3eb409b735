// What a sender writes reaches the lines that an administrator reads
// (standard error, the filed copy's Reason:, the journal, the log line,
// listgate status) only escaped, alike in each: no control byte reaches a
// terminal, and nothing in it reads as one of the line's own words.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

// Whether `line` holds a byte that is not printable ASCII, its last LF aside.
bool holds_unprintable(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  for (char byte : line) {
    auto code = static_cast<unsigned char>(byte);
    if (code < 32 || code >= 127) return true;
  }
  return false;
}

// A text as the free text at the end of a journal or log line shows it: its
// "=" escaped beside what every line escapes.
std::string as_free_text(std::string text) {
  for (std::size_t at; (at = text.find('=')) != std::string::npos;) text.replace(at, 1, "\\x3D");
  return text;
}

// Runs listgate status with `arguments` on the gateways' directories.
std::string listgate_status(const Sandbox& sandbox, std::vector<std::string> arguments,
                            const fs::path& lst2grp, const fs::path& grp2lst, int expected = 0) {
  arguments.insert(arguments.begin(), "status");
  arguments.insert(arguments.end(), {"--lst2grp", lst2grp.string(), "--grp2lst", grp2lst.string()});
  fs::path output = sandbox.root() / "status-output";
  RunResult result = sandbox.run(
      LISTGATE_PATH, {.arguments = arguments, .standard_output_file = output});
  EXPECT_EQ(result.status, expected) << result.error_output;
  return read_file(output);
}

struct SenderCase {
  std::string name;
  bool posted_by_lst2grp_post;  // else lst2grp files it itself
  std::string field;            // the sender's field, its LF included
  std::string reason;           // why it is filed, as standard error shows it
};

const std::string kHostile = "x \x1b[2J error=spoofed outcome=mailed message-id=<victim@news> \\ caf\xc3\xa9";
const std::string kHostileShown =
    "x \\x1B[2J error=spoofed outcome=mailed message-id=<victim@news> \\ caf\\xC3\\xA9";

const SenderCase kSenderCases[] = {
    {"a robot's mark, filed by lst2grp", false, "Auto-Submitted: " + kHostile + "\n",
     "robot: a program sent it on its own (Auto-Submitted: " + kHostileShown + ")"},
    {"a Date, filed by lst2grp-post", true, "Date: " + kHostile + "\x07\n",
     "the Date field '" + kHostileShown + "\\x07' is not a date"},
};

TEST(SenderBytes, EveryLineThatCarriesThemShowsThemEscaped) {
  if (std::optional<std::string> reason = mount_namespace_unavailable()) GTEST_SKIP() << *reason;
  for (const SenderCase& c : kSenderCases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fs::path lst2grp = sandbox.install(LST2GRP_PATH, "lst2grp");
    fs::path post = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
    sandbox.install_recorder({"msg2echo"});
    write_file(sandbox.bin() / "lst2grp.cfg",
               "List gardening To: local.gardening\nLog syslog\nNewsServer 127.0.0.1\n"
               "NewsPort 9\nMsg2Echo " +
                   (c.posted_by_lst2grp_post ? post.string() : std::string("msg2echo")) + "\n" +
                   kTestGateway);
    LogStandIn logger(sandbox.root() / "log.socket");
    ASSERT_TRUE(logger.bound());
    RunResult run = sandbox.run(
        lst2grp, {.standard_input = "From: ann@example.org\nTo: gardening\nSubject: s\n"
                                    "Message-ID: <sender@x>\n" + c.field + "\nbody\n",
                  .system_log = logger.path()});
    ASSERT_EQ(run.status, 0) << run.error_output;

    const fs::path refused = sandbox.work() / "refused";
    ASSERT_EQ(list_directory(refused).size(), 1u);
    std::string filed = read_file(refused / list_directory(refused).front());
    std::size_t reason_start = filed.find("\nReason: ") + 1;
    std::string reason_line = filed.substr(reason_start, filed.find('\n', reason_start) + 1 - reason_start);
    std::vector<std::string> journal = journal_lines(sandbox.work() / "journal");
    ASSERT_EQ(journal.size(), 1u);
    std::vector<std::string> logged = logger.take_lines();
    ASSERT_EQ(logged.size(), c.posted_by_lst2grp_post ? 2u : 1u);
    const fs::path nowhere = sandbox.root() / "grp2lst";
    fs::create_directories(nowhere);

    const std::string free_text = as_free_text(c.reason);
    const struct {
      std::string line;
      std::string text;
      std::string ending;
    } lines[] = {
        {"standard error", run.error_output, "': " + c.reason + "\n"},
        {"the filed copy's Reason:", reason_line, "Reason: " + c.reason + "\n"},
        {"the journal", journal[0], " reason=" + free_text},
        {"the first log line", logged.front(), " reason=" + free_text},
        {"the last log line", logged.back(), " reason=" + free_text},
        {"listgate status <sender@x>",
         listgate_status(sandbox, {"<sender@x>"}, sandbox.work(), nowhere), "; " + free_text + "\n"},
    };
    for (const auto& line : lines) {
      SCOPED_TRACE(line.line);
      EXPECT_TRUE(line.text.ends_with(line.ending)) << line.text;
      EXPECT_FALSE(holds_unprintable(line.text)) << line.text;
    }
    // The journal's reader finds no word of the sender's in its line.
    EXPECT_EQ(listgate_status(sandbox, {}, sandbox.work(), nowhere),
              c.posted_by_lst2grp_post
                  ? "lst2grp: 1 filed (" + free_text + ")\ngrp2lst: nothing\n"
                  : std::string("lst2grp: 1 robot\ngrp2lst: nothing\n"));
  }
}

// With one journal folder for both gateways, the words that a sender planted
// in lst2grp's line do not make grp2lst take the article they name as mailed.
TEST(SenderBytes, APlantedOutcomeInASharedJournalStopsNoArticle) {
  Sandbox sandbox;
  const fs::path journal = sandbox.root() / "journal";
  fs::path lst2grp = sandbox.install(LST2GRP_PATH, "lst2grp");
  fs::path grp2lst = sandbox.install(GRP2LST_PATH, "grp2lst");
  sandbox.install_recorder({"msg2echo", "rmail"});
  write_file(sandbox.bin() / "lst2grp.cfg",
             "List gardening To: local.gardening\nJournal " + journal.string() + "\n" + kTestGateway);
  write_file(sandbox.bin() / "grp2lst.cfg", "List local.gardening gardening@example.org\nJournal " +
                                                journal.string() + "\n" + kTestGateway);
  RunResult robot = sandbox.run(
      lst2grp, {.standard_input = "To: gardening\nMessage-ID: <robot@x>\nAuto-Submitted: " +
                                  kHostile + "\n\nbody\n"});
  ASSERT_EQ(robot.status, 0) << robot.error_output;
  sandbox.take_hand_off();
  RunResult article = sandbox.run(
      grp2lst, {.standard_input = "Newsgroups: local.gardening\nMessage-ID: <victim@news>\n\nbody\n"});
  EXPECT_EQ(article.status, 0) << article.error_output;
  EXPECT_EQ(sandbox.take_hand_off().commands.size(), 1u) << article.error_output;
  std::vector<std::string> lines = journal_lines(journal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" outcome=mailed message-id=<victim@news> "), std::string::npos)
      << lines[1];
}

// A line that another hand wrote into a journal, or an older gateway did,
// reaches the terminal escaped.
TEST(SenderBytes, ListgateStatusWritesNoControlByte) {
  Sandbox sandbox;
  const fs::path folder = sandbox.work() / "journal";
  fs::create_directories(folder);
  const std::string raw = "time=2026-12-24T10:13:55Z outcome=filed message-id=<planted@x> size=1 "
                          "route=none handoff=filed status=0 filed=refused/\x1b[1m reason=\x1b[2J\x07"
                          "caf\xc3\xa9\x9b";
  write_file(folder / "20261224", raw + "\n");
  const fs::path nowhere = sandbox.root() / "grp2lst";
  fs::create_directories(nowhere);
  const std::pair<std::vector<std::string>, int> runs[] = {
      {{"<planted@x>"}, 0}, {{"--since", "3650d"}, 0}, {{"--check", "--since", "3650d"}, 2}};
  for (const auto& [arguments, status] : runs) {
    SCOPED_TRACE(arguments.front());
    std::string output = listgate_status(sandbox, arguments, sandbox.work(), nowhere, status);
    EXPECT_NE(output.find("\\x1B[2J\\x07caf\\xC3\\xA9\\x9B"), std::string::npos) << output;
    std::size_t line_start = 0;
    for (std::size_t end; (end = output.find('\n', line_start)) != std::string::npos;
         line_start = end + 1) {
      EXPECT_FALSE(holds_unprintable(output.substr(line_start, end - line_start))) << output;
    }
  }
}

}  // namespace
