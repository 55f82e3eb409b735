// grp2lst-sendmail as a whole program, against a stand-in sendmail that
// records its arguments, its descriptors and signals, and the mail it read:
// which header lines the list gets, the command line sendmail gets, and the
// exit status for each way that sendmail ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

const std::string kList = "gardening@lists.example.org";
const std::string kGateway = "gardening-news@example.org";

// What the stand-in does, from STAND_IN_DOES: "read" reads the mail to its
// end, "leave" reads nothing, "die" reads it and is killed; then it exits
// with STAND_IN_STATUS. It writes "ended" once it has read its input to the
// end and is still there.
class Delivery {
 public:
  Delivery() {
    program_ = sandbox_.install(GRP2LST_SENDMAIL_PATH, "grp2lst-sendmail");
    std::string io = (sandbox_.root() / "io").string();
    write_script(sandbox_.bin() / "sendmail-stand-in",
                 "io='" + io + "'\n"
                 "printf '%s\\n' \"$@\" > \"$io/arguments\"\n"
                 "ls /proc/self/fd | tr '\\n' ' ' > \"$io/descriptors\"\n"
                 "grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$io/signals\"\n"
                 "echo \"${LISTGATE_OUTCOME_FD-unset}\" > \"$io/report-variable\"\n"
                 "case $STAND_IN_DOES in\n"
                 "  read) cat > \"$io/mail\" && echo ended > \"$io/ended\" ;;\n"
                 "  die) cat > \"$io/mail\"; kill -9 $$ ;;\n"
                 "esac\n"
                 "exit $STAND_IN_STATUS\n");
  }

  const Sandbox& sandbox() const { return sandbox_; }
  fs::path program() const { return program_; }
  std::string stand_in() const { return (sandbox_.bin() / "sendmail-stand-in").string(); }

  // Runs grp2lst-sendmail with `arguments` on `input`, sendmail being the
  // stand-in unless `options` names another.
  RunResult run(const std::vector<std::string>& arguments, const std::string& input,
                RunOptions options = {}, const std::string& does = "read", int status = 0) const {
    options.arguments = arguments;
    options.standard_input = input;
    options.environment.insert(options.environment.begin(),
                               {{"SENDMAIL", stand_in()},
                                {"STAND_IN_DOES", does},
                                {"STAND_IN_STATUS", std::to_string(status)}});
    return sandbox_.run(program_, options);
  }

  std::string recorded(const std::string& name) const {
    fs::path path = sandbox_.root() / "io" / name;
    return fs::exists(path) ? read_file(path) : "(none)";
  }

 private:
  Sandbox sandbox_;
  fs::path program_;
};

struct MailCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string input;
  std::string mail;  // what sendmail must read
};

// The list's To, and with -s the gateway's Sender, go in front of the header
// in place of every field of those names, all of its lines, whatever the
// case of its name; every other byte passes as it is.
TEST(Grp2lstSendmail, PutsTheListsFieldsInPlaceOfTheArticles) {
  const std::vector<std::string> with_sender = {"-s", kGateway, kList};
  const std::string to = "To: " + kList + "\n";
  const std::string to_and_sender = to + "Sender: " + kGateway + "\n";
  const std::string long_value(2 * kLineLimit, 'v');
  // A first piece of exactly the line limit: the piece after it begins
  // with "To:" but begins no line.
  const std::string long_line = "X-Long: " + std::string(kLineLimit - 8, 'a');
  const std::vector<MailCase> cases = {
      {"To, to and TO, folded, with blanks before the colon",
       {kList},
       "Path: news.example.org!not-for-mail\nTo: one@example.net,\n two@example.net\n"
       "to: three@example.net\n\tfour@example.net\nTO : five@example.net\nSubject: s\n\nbody\n",
       to + "Path: news.example.org!not-for-mail\nSubject: s\n\nbody\n"},
      {"Sender, folded, with -s",
       with_sender,
       "From: Carol <carol@example.net>\nSender: news reader\n\t<reader@example.net>\n"
       "Subject: s\n\nb\n",
       to_and_sender + "From: Carol <carol@example.net>\nSubject: s\n\nb\n"},
      {"Sender stays without -s",
       {kList},
       "From: c@example.net\nsender: news reader\n\t<reader@example.net>\nSubject: s\n\nb\n",
       to + "From: c@example.net\nsender: news reader\n\t<reader@example.net>\nSubject: s\n\nb\n"},
      {"names that only begin alike stay, and the lines that continue them",
       with_sender,
       "To-Do: x\n y\nResent-To: r@example.net\nSenders: z\nTo: t@example.net\n\tu\nX: w\n\n",
       to_and_sender + "To-Do: x\n y\nResent-To: r@example.net\nSenders: z\nX: w\n\n"},
      {"a CR LF header: the new fields end in CR LF, a CR LF line ends the header",
       with_sender,
       "Subject: s\r\nTo: x@example.net\r\nSender: y\r\n\r\nTo: body\r\n",
       "To: " + kList + "\r\nSender: " + kGateway + "\r\nSubject: s\r\n\r\nTo: body\r\n"},
      {"no body after the header's end", {kList}, "Subject: s\nTo: x\n\n", to + "Subject: s\n\n"},
      {"no header end", {kList}, "Subject: s\nTo: x\nlast", to + "Subject: s\nlast"},
      {"no header", {kList}, "\nTo: body\n", to + "\nTo: body\n"},
      {"nothing at all", {kList}, "", to},
      {"a line longer than the line limit stays whole",
       {kList},
       long_line + "To: not a field\nTo: x\nSubject: s\n\nb",
       to + long_line + "To: not a field\nSubject: s\n\nb"},
      {"a line whose LF comes right after the line limit ends no header",
       {kList},
       long_line + "\nTo: x\n\nb",
       to + long_line + "\n\nb"},
      {"a To field longer than the line limit goes whole",
       {kList},
       "To: " + long_value + "\n " + long_value + "\nSubject: s\n\nb",
       to + "Subject: s\n\nb"},
      {"the body byte for byte",
       with_sender,
       "Subject: s\n\nTo: a body line\nSender: another\n.\na\0b\rc\x1a\r\n\nlast"s,
       to_and_sender + "Subject: s\n\nTo: a body line\nSender: another\n.\na\0b\rc\x1a\r\n\nlast"s},
  };
  for (const MailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery delivery;
    RunResult result = delivery.run(c.arguments, c.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(delivery.recorded("mail"), c.mail);
  }
}

struct CommandLineCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string sendmail_arguments;  // one a line; empty: a usage error
  std::string to;                  // the mail's first line
};

// sendmail gets -oi, -f where given, and the addresses after "--"; a
// command line without an address or with an unknown option runs nothing
// and keeps the article (75) until it is mended.
TEST(Grp2lstSendmail, GivesSendmailTheAddresses) {
  const std::vector<CommandLineCase> cases = {
      {"one list", {kList}, "-oi\n--\n" + kList + "\n", "To: " + kList + "\n"},
      {"-f and several lists",
       {"-f", "owner@example.org", kList, "misc@example.org"},
       "-oi\n-f\nowner@example.org\n--\n" + kList + "\nmisc@example.org\n",
       "To: " + kList + ", misc@example.org\n"},
      {"values attached, and --",
       {"-fowner@example.org", "-s" + kGateway, "--", kList},
       "-oi\n-f\nowner@example.org\n--\n" + kList + "\n",
       "To: " + kList + "\nSender: " + kGateway + "\n"},
      {"no address", {"-s", kGateway}, "", ""},
      {"nothing at all", {}, "", ""},
      {"an option without its value", {kList, "-f"}, "-oi\n--\n" + kList + "\n-f\n",
       "To: " + kList + ", -f\n"},
      {"-f without its value", {"-f"}, "", ""},
      {"an unknown option", {"-x", kList}, "", ""},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery delivery;
    RunResult result = delivery.run(c.arguments, "Subject: s\n\nb\n");
    if (c.sendmail_arguments.empty()) {
      EXPECT_EQ(result.status, 75);
      EXPECT_EQ(result.error_output,
                "grp2lst-sendmail: usage: grp2lst-sendmail [-f ENVELOPE-SENDER] [-s SENDER] "
                "ADDRESS...\n");
      EXPECT_EQ(delivery.recorded("arguments"), "(none)");
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(delivery.recorded("arguments"), c.sendmail_arguments);
    std::string mail = delivery.recorded("mail");
    EXPECT_EQ(mail.substr(0, mail.find("Subject:")), c.to);
  }
}

struct EndCase {
  std::string name;
  std::string does;  // the stand-in's way
  int sendmail_status;
  std::string input;
  int status;           // grp2lst-sendmail's
  std::string message;  // its line on standard error, after the program's name
};

// sendmail's own status is the status; killed, or gone before it read the
// whole mail, or not there at all, it is 75, with the line that says why.
TEST(Grp2lstSendmail, EndsAsSendmailDid) {
  const std::string article = "Subject: s\n\nbody\n";
  // More than a pipe holds, so that a sendmail that reads nothing closes
  // the pipe on a write that waits.
  const std::string large = "Subject: s\n\n" + std::string(4 << 20, 'x');
  const std::string named = "sendmail '{stand-in}'";
  const std::vector<EndCase> cases = {
      {"delivered", "read", 0, article, 0, ""},
      {"temporary failure", "read", 75, article, 75, named + " failed with status 75"},
      {"unknown user", "read", 67, article, 67, named + " failed with status 67"},
      {"another status", "read", 1, article, 1, named + " failed with status 1"},
      {"killed", "die", 0, article, 75, named + " was killed by signal 9"},
      {"gone before reading, status 0", "leave", 0, large, 75,
       "Couldn't write the mail to " + named + ": Broken pipe"},
      {"gone before reading, its own status", "leave", 67, large, 67,
       named + " failed with status 67"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery delivery;
    RunResult result = delivery.run({kList}, c.input, {}, c.does, c.sendmail_status);
    EXPECT_EQ(result.status, c.status);
    std::string message = c.message;
    if (std::size_t at = message.find("{stand-in}"); at != std::string::npos) {
      message.replace(at, 10, delivery.stand_in());
    }
    EXPECT_EQ(result.error_output, message.empty() ? "" : "grp2lst-sendmail: " + message + "\n");
  }
}

// SENDMAIL names sendmail as the shell takes a command name: a name
// without a slash is looked up on PATH.
TEST(Grp2lstSendmail, FindsSendmailAsTheShellDoes) {
  Delivery delivery;
  RunResult result = delivery.run({kList}, "Subject: s\n\nb\n",
                                  {.environment = {{"SENDMAIL", "sendmail-stand-in"}}});
  EXPECT_EQ(result.status, 0) << result.error_output;
  EXPECT_EQ(delivery.recorded("arguments"), "-oi\n--\n" + kList + "\n");
}

// A sendmail that cannot be started keeps the article (75), with the
// system's reason, never an exit status that sendmail would have given.
TEST(Grp2lstSendmail, ASendmailThatCannotBeStartedKeepsTheArticle) {
  if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "valgrind runs the spawn's child as a fork, whose exec error its parent "
                    "cannot see";
  }
  struct Case {
    std::string name;
    std::string sendmail;
    std::string message;
  };
  Delivery delivery;
  fs::path unexecutable = delivery.sandbox().bin() / "not-a-program";
  write_file(unexecutable, "#!/bin/sh\n");
  const std::vector<Case> cases = {
      {"missing", "/nonexistent/sendmail",
       "Couldn't run sendmail '/nonexistent/sendmail': No such file or directory"},
      {"not executable", unexecutable.string(),
       "Couldn't run sendmail '" + unexecutable.string() + "': Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result =
        delivery.run({kList}, "Subject: s\n\nb\n", {.environment = {{"SENDMAIL", c.sendmail}}});
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error_output, "grp2lst-sendmail: " + c.message + "\n");
  }
}

// An article that cannot be read to its end is never sent in part: sendmail
// is stopped before its input ends, and never reads an end of it.
TEST(Grp2lstSendmail, StopsSendmailWhenTheArticleCannotBeRead) {
  Delivery delivery;
  RunResult result =
      delivery.run({kList}, "", {.terminal_input = "Subject: s\n\nthe body, cut"s});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "grp2lst-sendmail: Couldn't read standard input: Input/output error; nothing sent\n");
  EXPECT_EQ(delivery.recorded("ended"), "(none)");
}

// Run by grp2lst as its delivery command: sendmail gets the mail, holds no
// descriptor but the standard three (not grp2lst's spool lock), and starts
// with no signal blocked or ignored. grp2lst takes no report from its
// command: a descriptor named in the environment by its caller reaches
// neither.
TEST(Grp2lstSendmail, DeliversForGrp2lst) {
  Delivery delivery;
  const Sandbox& sandbox = delivery.sandbox();
  fs::path grp2lst = sandbox.install(GRP2LST_PATH, "grp2lst");
  write_file(sandbox.bin() / "grp2lst.cfg",
             kTestGateway + "List local.gardening " + kList + "\nRMail " +
                 delivery.program().string() + " -f owner@example.org -s " + kGateway + "\n");
  RunResult result = sandbox.run(
      grp2lst, {.standard_input = "Newsgroups: local.gardening\nTo: x@example.net\nSubject: s\n\nb\n",
                .environment = {{"LISTGATE_OUTCOME_FD", "2"},
                                {"SENDMAIL", delivery.stand_in()},
                                {"STAND_IN_DOES", "read"},
                                {"STAND_IN_STATUS", "0"}}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(delivery.recorded("mail"),
            "To: " + kList + "\nSender: " + kGateway +
                "\nSubject: s\nX-Listgate: test.example news-to-mail\n\nb\n");
  EXPECT_EQ(delivery.recorded("arguments"), "-oi\n-f\nowner@example.org\n--\n" + kList + "\n");
  // The last is the descriptor of ls's own listing.
  EXPECT_EQ(delivery.recorded("descriptors"), "0 1 2 3 ");
  EXPECT_EQ(delivery.recorded("report-variable"), "unset\n");
  // Signals 1 to 31: posix_spawn() leaves the C library's own above them
  // ignored in every program that it starts.
  std::string signals = delivery.recorded("signals");
  ASSERT_TRUE(signals.starts_with("SigBlk:\t") && signals.find("\nSigIgn:\t") == 24) << signals;
  constexpr unsigned long long kStandardSignals = (1ULL << 31) - 1;
  EXPECT_EQ(std::stoull(signals.substr(8, 16), nullptr, 16) & kStandardSignals, 0U) << signals;
  EXPECT_EQ(std::stoull(signals.substr(33, 16), nullptr, 16) & kStandardSignals, 0U) << signals;
}

}  // namespace
