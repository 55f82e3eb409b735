// lst2grp-post against a scripted news server (nntp_script_server): what it
// sends, and what each class of reply, a server that drops or never answers,
// a refused certificate and a wrong password make of the message.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/scripted_server.h"

namespace fs = std::filesystem;

namespace {

// Runs lst2grp-post as a child process in a sandbox against a scripted news server, then checks
// exit status, error line, what the server received and what was filed under refused/. Simple
// cases fill a PostRun and read back a PostResult through run_post; tests that need several runs
// in one sandbox, or lst2grp and listgate too, set up the same parts by hand. The server starts
// before the configuration is written, because its port goes into that file, and end() is called
// for the transcript after the program has run. Status 0 tells the mail server that the message is
// dealt with, 75 that it must keep it.
struct PostRun {
  std::string script;
  std::string config;                  // after NewsServer and NewsPort
  std::string message;
  std::vector<std::string> arguments;  // before the "-r" that lst2grp appends
  std::string host = "127.0.0.1";      // NewsServer
  ScriptedServer::Certificate certificate = ScriptedServer::Certificate::kOwn;
};

// Outcome of one run. Both filed and filed_reason stay empty when nothing was filed, so an empty
// reason is itself a check that no copy was made; with several copies the reason is that of the
// first one listed.
struct PostResult {
  int status;
  std::string error_output;
  std::string transcript;  // what the server got
  std::vector<std::string> filed;
  std::string filed_reason;
};

// Input with the points that the wire format must get right: LF line ends, a line that begins with
// a dot, and the same letter once as the two UTF-8 bytes C3 A9 and twice as the single byte E9,
// which is not valid UTF-8 and must still pass unchanged. The fixed Message-ID lets scripts expect
// it in IHAVE and STAT.
const std::string kArticle =
    "From: Ann <ann@example.org>\n"
    "Newsgroups: local.gardening\n"
    "Subject: Tomatoes\n"
    "Date: Thu, 24 Dec 2026 09:00:00 +0100\n"
    "Message-ID: <t.1@example.org>\n"
    "\n"
    "Sow them in March.\n"
    ".a line that begins with a dot\n"
    "caf\xC3\xA9 \xE9t\xE9\n";

// The server's side up to the go-ahead for the article, as INN's nnrpd
// answers a client in reading mode.
std::string reader_until_post(std::string_view flags = "y") {
  // The flags become the last field of the group's line in the active list: y takes posts, m is
  // moderated, n takes none. The script stops at the POST command with no answer to it, so that
  // the caller appends the reply under test, such as 340 or 440.
  return "send 200 news.example.org ready (transit mode)\n"
         "expect MODE READER\r\nsend 200 news.example.org ready (posting ok)\n"
         "expect LIST ACTIVE local.gardening\r\n"
         "send 215 list\nsend local.gardening 0000000002 0000000001 " + std::string(flags) +
         "\nsend .\n"
         "expect POST\r\n";
}

// Does one complete run in a fresh sandbox. The server must exist before the configuration is
// written, since its port is known only then, and the transcript and the filed copies are gathered
// after the program has ended.
PostResult run_post(const PostRun& run) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
  ScriptedServer server(sandbox, run.script, 0, run.certificate);
  // The short time-out keeps the cases with a silent or trickling server quick. It ends in a
  // newline and run.config follows directly, so a caller's extra settings must be whole lines of
  // their own.
  write_file(sandbox.bin() / "lst2grp.cfg", "NewsServer " + run.host + "\nNewsPort " +
                                                std::to_string(server.port()) +
                                                "\nNewsTimeout 0.5\n" + run.config);
  RunOptions options;
  options.arguments = run.arguments;
  // Goes after the caller's arguments, the place where lst2grp puts it when it runs its posting
  // command.
  options.arguments.push_back("-r");
  options.standard_input = run.message;
  RunResult result = sandbox.run(program, options);
  PostResult outcome{result.status, result.error_output, server.end(), {}, {}};
  // The folder is missing when nothing was filed; that is an ordinary outcome and leaves filed
  // empty, not an error.
  fs::path refused = sandbox.work() / "refused";
  if (fs::is_directory(refused)) {
    for (const std::string& name : list_directory(refused)) {
      std::string filed = read_file(refused / name);
      // A filed copy begins with a Refused line, so the Reason line has a newline before it. The 9
      // skips that newline and the eight characters of "Reason: ", leaving the offset of the
      // reason's first character.
      std::size_t reason = filed.find("\nReason: ") + 9;
      if (outcome.filed.empty()) {
        outcome.filed_reason = filed.substr(reason, filed.find('\n', reason) - reason);
      }
      // The first empty line ends the block put in front, and the 2 skips both newlines. "Refused:
      // ...", "Reason: ...", an empty line and "From: Ann ..." thus give a text that starts at
      // "From: Ann", which tests compare with the original message byte for byte.
      outcome.filed.push_back(filed.substr(filed.find("\n\n") + 2));
    }
  }
  return outcome;
}

// An empty part is found at offset 0, so table rows that expect no particular words pass whatever
// was printed.
bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(Post, PostsTheArticleAsNntpCarriesIt) {
  // The argument gate.example is the name that must stand first in the Path field added to the
  // article.
  PostResult result = run_post({reader_until_post() +
                                    "send 340 go ahead\narticle\nsend 240 article posted\n"
                                    "expect QUIT\r\nsend 205 bye\n",
                                "", kArticle, {"gate.example"}});
  EXPECT_EQ(result.status, 0) << result.error_output;
  EXPECT_EQ(result.error_output, "");
  EXPECT_TRUE(result.filed.empty());
  // Skips the six characters of the command itself, so that the comparison covers the exact bytes
  // between POST and QUIT: line ends made CR LF, Path added as the last header field, the leading
  // dot doubled, the 8-bit bytes untouched and a lone dot as the end.
  std::size_t start = result.transcript.find("POST\r\n") + 6;
  EXPECT_EQ(result.transcript.substr(start, result.transcript.find("QUIT") - start),
            "From: Ann <ann@example.org>\r\n"
            "Newsgroups: local.gardening\r\n"
            "Subject: Tomatoes\r\n"
            "Date: Thu, 24 Dec 2026 09:00:00 +0100\r\n"
            "Message-ID: <t.1@example.org>\r\n"
            "Path: gate.example!not-for-mail\r\n"
            "\r\n"
            "Sow them in March.\r\n"
            "..a line that begins with a dot\r\n"
            "caf\xC3\xA9 \xE9t\xE9\r\n"
            ".\r\n");
}

// Each class of reply: what the mail server is told, and whether the message
// is filed with the server's line.
TEST(Post, RepliesDecideTheExitStatus) {
  struct Case {
    std::string name;
    std::string script;
    int status;
    std::string filed_reason;  // empty: not filed
    std::string error_words;   // in the line on standard error
  };
  // Script for a server that takes the whole article; rows built on it differ just in the reply to
  // the article, or in its absence.
  const std::string posting = reader_until_post() + "send 340 go ahead\narticle\n";
  // A 441 alone does not settle the outcome, the words after it do: "441 435" is a duplicate and
  // ends with 0, "441 436" is a passed-on temporary failure and gives 75, and other text files the
  // message with that line. Faults of the configuration give 75 as well, since the message is good
  // and can go out once the settings are mended. The rows for flags m and n cut the script before
  // "expect POST", because the client must stop after reading the group's flag.
  const Case cases[] = {
      {"posted", posting + "send 240 article posted\n", 0, "", ""},
      {"duplicate", posting + "send 441 435 Duplicate\n", 0, "", "already posted"},
      {"refused", posting + "send 441 Address in From header field not in Internet syntax\n", 0,
       "441 Address in From header field not in Internet syntax", "Filed as 'refused/"},
      {"passed-on busy", posting + "send 441 436 Can't write history\n", 75, "",
       "to be tried again: 441 436"},
      {"greeting 400", "send 400 server throttled\n", 75, "", "to be tried again"},
      {"greeting 502", "send 502 you may not connect\n", 75, "", "to be tried again"},
      {"POST 403", reader_until_post() + "send 403 internal fault\n", 75, "", "403 internal"},
      {"POST 440", reader_until_post() + "send 440 posting not permitted\n", 75, "",
       "the configuration is wrong"},
      {"dropped in the article", reader_until_post() + "send 340 go ahead\nread 60\n", 75, "",
       "to be tried again"},
      {"never answers", "silent\n", 75, "", "no greeting: no answer within the time-out"},
      {"silent after the article", posting + "silent\n", 75, "",
       "no reply to the article: no answer within the time-out"},
      {"moderated", reader_until_post("m").substr(0, reader_until_post("m").rfind("expect POST")),
       0,
       "local.gardening is moderated: the server would mail the article to the moderator; "
       "-a APPROVER posts it",
       "Filed as"},
      // A server that lets no reader post says so before the article goes.
      {"greeting 201", "send 201 news.example.org ready (no posting)\nexpect MODE READER\r\n"
                       "send 201 reader ready (no posting)\n",
       75, "", "the configuration is wrong (NewsServer, NewsUser): the server takes no posts"},
      {"group of status n", reader_until_post("n").substr(0, reader_until_post("n").rfind("expect POST")),
       75, "", "the configuration is wrong (NewsServer, the List routes' newsgroups): "
               "local.gardening takes no posts"},
      {"POST unknown", reader_until_post() + "send 500 unknown command\n", 75, "",
       "the configuration is wrong (NewsMethod): POST: 500"},
      {"garbage greeting", "send *** hello\x01\n", 75, "",
       "no greeting: not a reply: '*** hello\\x01'"},
      // Bounded in size and in time, whatever the server sends.
      {"endless active list", "send 200 ready\nexpect MODE READER\r\nsend 200 reader\n"
                              "expect LIST ACTIVE\nsend 215 list\nendless local.gardening 2 1 y\n",
       75, "", "no end of the active list: more than 1048576 bytes of data in one reply"},
      {"trickled greeting", "trickle 200 news.example.org ready, a byte at a time\n", 75, "",
       "no greeting: no answer within the time-out"},
      {"trickled reply to the article", posting + "trickle 240 article posted, a byte at a time\n",
       75, "", "no reply to the article: no answer within the time-out"},
      {"endless reply line", "flood 200 ready and more\n", 75, "",
       "no greeting: a reply line longer than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostResult result = run_post({c.script, "", kArticle, {}});
    EXPECT_EQ(result.status, c.status) << result.error_output;
    // Compared in the rows that file nothing too, where an empty reason shows that no copy was
    // left behind.
    EXPECT_EQ(result.filed_reason, c.filed_reason);
    if (!c.filed_reason.empty()) {
      // Must stop the test on failure, because the next line indexes the first element.
      ASSERT_EQ(result.filed.size(), 1u);
      // The copy is the message as it came in, without the added Path, the CR LF line ends or the
      // doubled dot, so that it can be posted again later.
      EXPECT_EQ(result.filed[0], kArticle);
    }
    EXPECT_TRUE(holds(result.error_output, c.error_words)) << result.error_output;
  }
}

// A server that only reads and does not know the switch posts all the same.
TEST(Post, PostsWhereTheServerRefusesTheSwitchToReadingMode) {
  // The common script is taken up from "expect LIST" on, which drops its greeting and its accepted
  // MODE READER; the 500 stands in their place and the client must still go on to LIST and POST.
  PostResult result = run_post(
      {"send 200 news.example.org ready\nexpect MODE READER\r\nsend 500 unknown command\n" +
           reader_until_post().substr(reader_until_post().find("expect LIST")) +
           "send 340 go ahead\narticle\nsend 240 article posted\n",
       "", kArticle, {}});
  EXPECT_EQ(result.status, 0) << result.error_output;
}

TEST(Post, ApprovesForAModeratedGroupWithAnApprover) {
  // The same flag m that files the message when no approver is given lets it go on to POST here.
  PostResult result = run_post({reader_until_post("m") +
                                    "send 340 go ahead\narticle\nsend 240 article posted\n",
                                "", kArticle, {"-a", "gate@example.org"}});
  EXPECT_EQ(result.status, 0) << result.error_output;
  // With no name among the arguments the Path starts with listgate. The empty line at the end of
  // the expected text pins Approved as the last field of the header.
  EXPECT_TRUE(holds(result.transcript, "Path: listgate!not-for-mail\r\nApproved: gate@example.org\r\n\r\n"))
      << result.transcript;
}

TEST(Post, OffersTheSitesOwnServerTheArticleWithIhave) {
  // With NewsMethod IHAVE the offer follows the greeting directly: neither MODE READER nor LIST
  // ACTIVE is scripted, and the Message-ID in the command is the article's own.
  const std::string greeting = "send 200 news.example.org ready (transit mode)\n"
                               "expect IHAVE <t.1@example.org>\r\n";
  PostResult sent = run_post({greeting + "send 335 send it\narticle\nsend 235 thanks\n",
                              "NewsMethod IHAVE\n", kArticle, {}});
  EXPECT_EQ(sent.status, 0) << sent.error_output;
  EXPECT_TRUE(holds(sent.transcript, "Message-ID: <t.1@example.org>\r\n"));
  // 435 answers the offer itself, so no article is sent. The message counts as delivered: status
  // 0, with a line that says why nothing went out.
  PostResult there = run_post({greeting + "send 435 already have it\n", "NewsMethod IHAVE\n",
                               kArticle, {}});
  EXPECT_EQ(there.status, 0) << there.error_output;
  EXPECT_TRUE(holds(there.error_output, "already posted"));
  // 436 asks for another attempt, so the message has to stay with the mail server.
  PostResult later = run_post({greeting + "send 436 try later\n", "NewsMethod IHAVE\n",
                               kArticle, {}});
  EXPECT_EQ(later.status, 75);
}

// A server that does not know IHAVE is not one to offer articles to, and no
// retry mends that.
TEST(Post, IhaveUnknownIsTheConfigurationWrong) {
  PostResult result = run_post({"send 200 news.example.org ready\nexpect IHAVE <t.1@example.org>\r\n"
                                "send 500 Unknown command\n",
                                "NewsMethod IHAVE\n", kArticle, {}});
  EXPECT_EQ(result.status, 75);
  EXPECT_TRUE(holds(result.error_output, "the configuration is wrong (NewsMethod): IHAVE: 500"))
      << result.error_output;
  // The fault lies in NewsMethod and not in the message, so it is kept by status 75 and not set
  // aside in refused/ as well.
  EXPECT_TRUE(result.filed.empty());
}

// "Already there" only where the server says that it has the Message-ID:
// where its words leave that unsure it is asked (STAT), and an article it
// refused for anything else is filed with its line, never dropped.
TEST(Post, DuplicateOnlyWhereTheServerHasTheMessageId) {
  // The replies are written with the IHAVE code 437; for the POST round the code is exchanged for
  // 441 and the words stay the same.
  struct Case {
    std::string reply;
    bool asked;        // with STAT
    std::string stat;  // the answer to it; empty: none
    bool already;      // else filed with the reply
  };
  // A reply is believed without a question when its text is just "Duplicate", "Duplicate article"
  // or the Message-ID with "duplicate". Other lines that speak of a duplicate or of an article on
  // file lead to STAT, and 223 alone confirms them; 430, 500 or no answer means that the message
  // is filed. "437 Spam" claims nothing of the kind, so no question is asked.
  const Case cases[] = {
      {"437 Duplicate", false, "", true},
      {"437 Duplicate article", false, "", true},
      {"437 <t.1@example.org> duplicate", false, "", true},
      {"437 Rejected: not a duplicate, the article is spam", true, "430 no such article", false},
      {"437 Duplicate \"References\" header field", true, "430 no such article", false},
      {"437 Duplicate \"References\" header field", true, "500 unknown command", false},
      {"437 Duplicate \"References\" header field", true, "223 0 <t.1@example.org>", true},
      {"437 Article already on file", true, "223 0 <t.1@example.org>", true},
      {"437 Spam", false, "", false},
      {"437 Rejected: not a duplicate", true, "", false},  // the server says nothing
  };
  for (const auto& method : {"IHAVE", "POST"}) {
    // The loop variable is a plain character pointer; going through string_view compares the text
    // and not the address.
    bool ihave = std::string_view(method) == "IHAVE";
    for (const Case& c : cases) {
      std::string reply = c.reply;
      // Exchanges the three digits and leaves the rest: "437 Spam" becomes "441 Spam".
      if (!ihave) reply.replace(0, 3, "441");
      SCOPED_TRACE(std::string(method) + ": " + reply);
      std::string script = ihave ? "send 200 ready\nexpect IHAVE <t.1@example.org>\r\n"
                                   "send 335 send it\narticle\n"
                                 : reader_until_post() + "send 340 go ahead\narticle\n";
      script += "send " + reply + "\n";
      // With an empty stat the script ends after the reply, so a STAT that the client sends gets
      // no answer.
      if (!c.stat.empty()) script += "expect STAT <t.1@example.org>\r\nsend " + c.stat + "\n";
      PostResult result = run_post({script, ihave ? "NewsMethod IHAVE\n" : "", kArticle, {}});
      // Both ends exit with 0, so the status cannot tell them apart; the error line and the filed
      // copy checked below do.
      EXPECT_EQ(result.status, 0) << result.error_output;
      // An equality and not a plain check for presence: it also fails when STAT is sent for a
      // reply that was clear enough without it.
      EXPECT_EQ(holds(result.transcript, "STAT <t.1@example.org>\r\n"), c.asked)
          << result.transcript;
      if (c.already) {
        EXPECT_TRUE(holds(result.error_output, "already posted: " + reply)) << result.error_output;
        EXPECT_TRUE(result.filed.empty());
      } else {
        EXPECT_EQ(result.filed_reason, reply);
        // Comparing the whole list checks two things at once: exactly one copy, and its bytes
        // equal to the message.
        EXPECT_EQ(result.filed, std::vector<std::string>{kArticle});
      }
    }
  }
}

// Memory that runs out at any allocation of a run keeps the message (75,
// with a line) or, where the server had taken the article already, tells
// the mail server so: never a crash, never "to be tried again" for an
// article posted.
TEST(Post, OutOfMemoryAtAnyPointIs75WithALine) {
  // One sandbox serves all rounds, so whatever a round leaves there is still present in the next.
  // That makes the check for the refused folder cover earlier rounds too.
  Sandbox sandbox;
  // A separate build in which a chosen allocation fails, installed under the usual name so that
  // its messages still begin with "lst2grp-post:".
  fs::path program = sandbox.install(LST2GRP_POST_FAILING_ALLOC_PATH, "lst2grp-post");
  // The child leaves this file once the failure has struck. Its path goes to the child through the
  // environment, as does the number of the allocation to fail.
  fs::path marker = sandbox.root() / "failed";
  ::setenv("GATEWAY_ALLOCATION_FAILED", marker.c_str(), 1);
  // Moves the failure on by one allocation per round until a run finishes before reaching it, so
  // the number of allocations need not be known. The upper bound merely keeps the loop finite.
  for (long n = 1; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    // A marker left from the round before would hide that this run never reached its allocation,
    // and the loop would not find its end.
    fs::remove(marker);
    ::setenv("GATEWAY_FAIL_ALLOCATION", std::to_string(n).c_str(), 1);
    // A script serves one run, so each round gets a new server; its port may differ, hence the
    // configuration is written again as well.
    ScriptedServer server(sandbox, reader_until_post() +
                                       "send 340 go ahead\narticle\nsend 240 article posted\n");
    write_file(sandbox.bin() / "lst2grp.cfg", "NewsServer 127.0.0.1\nNewsPort " +
                                                  std::to_string(server.port()) +
                                                  "\nNewsTimeout 0.5\n");
    RunResult result = sandbox.run(program, {.arguments = {"-r"}, .standard_input = kArticle});
    std::string transcript = server.end();
    // Looks for the article's last line together with the closing dot, since only an article sent
    // to its end can have been posted.
    bool posted = holds(transcript, "\xE9t\xE9\r\n.\r\n");
    // No marker means that the run made fewer than n allocations and nothing failed. It must then
    // be an ordinary success, and larger values of n would merely repeat it.
    if (!fs::exists(marker)) {
      EXPECT_EQ(result.status, 0) << result.error_output;
      EXPECT_TRUE(posted) << result.error_output << transcript;
      break;
    }
    // Stops at the first other status, a crash among them, instead of repeating the failure for
    // each later allocation.
    ASSERT_TRUE(result.status == 0 || result.status == 75) << result.status << result.error_output;
    // A failure must leave a trace even with status 0, where the article had already been taken.
    EXPECT_FALSE(result.error_output.empty());
    // Memory can also run out inside a step that reports its own trouble, so other lines are
    // accepted with 75. Where the line does name memory, its wording is fixed in full.
    if (result.status == 75 && holds(result.error_output, "out of memory")) {
      EXPECT_EQ(result.error_output, "lst2grp-post: out of memory; not posted, to be tried again\n");
    }
    EXPECT_FALSE(fs::exists(sandbox.work() / "refused")) << result.error_output;
  }
  ::unsetenv("GATEWAY_FAIL_ALLOCATION");
  ::unsetenv("GATEWAY_ALLOCATION_FAILED");
}

// What no mend lifts is filed without a connection; what a mend lifts is
// posted mended.
TEST(Post, ChecksAndMendsBeforeConnecting) {
  ::setenv("SENDER", "owner@example.org", 1);
  // The message has no From, Subject or Date. From is taken from the SENDER variable, which is
  // unset again right after the run so that the later runs in this test do not find an address
  // there.
  PostResult mended = run_post({reader_until_post() + "send 340 go ahead\narticle\nsend 240 ok\n",
                                "", "Newsgroups: local.gardening\n\nbody\n", {}});
  ::unsetenv("SENDER");
  EXPECT_EQ(mended.status, 0) << mended.error_output;
  // The added fields follow those that were present, in this order. The expected text stops after
  // "Date: " because the message gave no date to compare with.
  EXPECT_TRUE(holds(mended.transcript, "Newsgroups: local.gardening\r\nFrom: owner@example.org\r\n"
                                       "Subject: (no subject)\r\nDate: "))
      << mended.transcript;

  // SENDER is gone by now, so the address in From can come only from the -f argument.
  PostResult argument = run_post({reader_until_post() + "send 340 go ahead\narticle\nsend 240 ok\n",
                                  "", "Newsgroups: local.gardening\nSubject: s\n\nbody\n",
                                  {"-f", "bounce@example.org"}});
  EXPECT_TRUE(holds(argument.transcript, "From: bounce@example.org\r\n")) << argument.transcript;

  // Lacks From like the messages above, but this time neither SENDER nor -f supplies an address,
  // which leaves nothing to mend it with.
  const std::string unmendable = "Newsgroups: local.gardening\nSubject: s\n\nbody\n";
  // The script holds a greeting and no more; the empty transcript checked below shows that not
  // even a command was sent.
  PostResult filed = run_post({"send 200 ready\n", "", unmendable, {}});
  EXPECT_EQ(filed.status, 0);
  EXPECT_EQ(filed.filed_reason,
            "no From field, and no Sender, Reply-To or envelope sender that holds an address");
  EXPECT_EQ(filed.filed, std::vector<std::string>{unmendable});
  EXPECT_EQ(filed.transcript, "");
}

// What a server would refuse in a header and no mend lifts is filed before
// anything is sent; a line over the server's limit reaches it folded.
TEST(Post, FilesOrFoldsWhatTheServerRefusesInAHeader) {
  const std::string head = "From: Ann <ann@example.org>\nNewsgroups: local.gardening\n"
                           "Date: Thu, 24 Dec 2026 09:00:00 +0100\n";
  // The two field names differ in case alone, and must still count as the same field given twice.
  const std::string two_ids = head + "Subject: s\nMessage-ID: <a@example.org>\n"
                                     "Message-Id: <b@example.org>\n\nbody\n";
  PostResult filed = run_post({"send 200 ready\n", "", two_ids, {}});
  EXPECT_EQ(filed.status, 0) << filed.error_output;
  EXPECT_EQ(filed.filed_reason, "two Message-ID fields");
  EXPECT_EQ(filed.filed, std::vector<std::string>{two_ids});
  EXPECT_EQ(filed.transcript, "");

  // Blanks at 509 and 999: only the first is within 998 bytes.
  std::string subject = "Subject: " + std::string(1200, 's');
  // Offsets count from the S of "Subject:", nine characters before the filler, so the field is
  // 1209 bytes long. Folding at 509 gives lines of 509 and 700 bytes, both within the limit;
  // folding at 999 would leave a first line of 999, one too many.
  subject[509] = ' ';
  subject[999] = ' ';
  PostResult posted = run_post({reader_until_post() + "send 340 go ahead\narticle\nsend 240 ok\n",
                                "", head + subject + "\n\nbody\n", {}});
  EXPECT_EQ(posted.status, 0) << posted.error_output;
  std::size_t start = posted.transcript.find("POST\r\n") + 6;
  // Stops before the empty line, so the last header line in this text has no CR LF after it.
  std::string header = posted.transcript.substr(start, posted.transcript.find("\r\n\r\n", start) - start);
  // Folding puts CR LF before the blank and keeps the blank as the first byte of the next line, so
  // unfolding gives back the subject as it was written.
  EXPECT_TRUE(holds(header, subject.substr(0, 509) + "\r\n" + subject.substr(509) + "\r\n"))
      << header;
  // Walks the header line by line. For the last line find returns npos and min puts the end of the
  // text in its place; at then becomes size + 2 and the loop stops.
  for (std::size_t at = 0, end; at < header.size(); at = end + 2) {
    end = std::min(header.find("\r\n", at), header.size());
    // The length is measured without the CR LF, which is how the limit of 998 is counted.
    EXPECT_LE(end - at, 998u) << header.substr(at, 80);
  }
}

TEST(Post, AuthenticatesWithThePasswordFile) {
  // The 201 to MODE READER is no final answer here: a user name is configured, so the client logs
  // in next instead of reporting that the server takes no posts.
  const std::string authenticating = "send 200 ready\nexpect MODE READER\r\nsend 201 ready\n"
                                     "expect AUTHINFO USER gate\r\nsend 381 password\n"
                                     "expect AUTHINFO PASS s3cret\r\n";
  // The part after the login, from LIST on; the greeting and the mode switch have already taken
  // place in the script above.
  const std::string rest = reader_until_post().substr(reader_until_post().find("expect LIST"));
  struct Case {
    std::string name;
    std::string script;
    fs::perms mode;
    int status;
    std::string words;
  };
  // A failed login says nothing about the message, so these rows expect 75 and no filed copy. In
  // the last row the file's mode alone decides: the group may read it, and the program refuses to
  // use it, whatever the server would have said.
  const Case cases[] = {
      {"accepted", authenticating + "send 281 welcome\n" + rest +
                       "send 340 go ahead\narticle\nsend 240 ok\n",
       fs::perms::owner_read, 0, ""},
      {"wrong password", authenticating + "send 481 authentication failed\n",
       fs::perms::owner_read, 75, "the configuration is wrong"},
      {"not permitted", authenticating + "send 502 authentication not permitted\n",
       fs::perms::owner_read, 75, "the configuration is wrong"},
      {"file that others may read", "send 200 ready\n",
       fs::perms::owner_read | fs::perms::group_read, 75, "may be read by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process number in the name keeps test programs that run at the same time from sharing
    // the file.
    fs::path password = fs::temp_directory_path() / ("post-test-password-" + std::to_string(::getpid()));
    write_file(password, "s3cret\n");
    // Comes after the write because these modes take away write permission. It replaces the whole
    // mode, so the umask of the test run has no say in what the program sees.
    fs::permissions(password, c.mode);
    PostResult result = run_post({c.script,
                                  "NewsUser gate\nNewsPasswordFile " + password.string() + "\n",
                                  kArticle, {}});
    // The next case writes to the same path, where a read-only file left over could stand in its
    // way.
    fs::remove(password);
    EXPECT_EQ(result.status, c.status) << result.error_output;
    EXPECT_TRUE(holds(result.error_output, c.words)) << result.error_output;
    EXPECT_TRUE(result.filed.empty());
  }
}

TEST(Post, SpeaksTlsAndChecksTheCertificate) {
  const Certificates& tls = certificates();
  // After the handshake the scripts go straight to LIST, with no second MODE READER.
  const std::string after_tls = reader_until_post().substr(reader_until_post().find("expect LIST")) +
                                "send 340 go ahead\narticle\nsend 240 ok\n";
  // Plain text up to the 382, then the handshake at "tls". Reading mode is asked for before
  // STARTTLS, so the client must keep to that order.
  const std::string starttls = "send 200 ready\nexpect MODE READER\r\nsend 200 reader\n"
                               "expect STARTTLS\r\n"
                               "send 382 go ahead\ntls\n";
  struct Case {
    std::string name;
    std::string script;
    std::string config;
    int status;
    std::string words;
  };
  // STARTTLS and Implicit differ in where "tls" stands: after the 382, or before the greeting. A
  // server that refuses STARTTLS gives 75, not a posting in plain text. In the injected row the
  // burst holds a full set of good replies up to "240 article posted"; a client that kept them
  // across the handshake would report success for an article that the server did not take.
  const Case cases[] = {
      {"STARTTLS", starttls + after_tls,
       "NewsTLS STARTTLS\nNewsCAFile " + tls.certificate.string() + "\n", 0, ""},
      {"implicit", "tls\nsend 200 ready\nexpect MODE READER\r\nsend 200 reader\n" +
                       after_tls,
       "NewsTLS Implicit\nNewsCAFile " + tls.certificate.string() + "\n", 0, ""},
      {"refused certificate", starttls, "NewsTLS STARTTLS\nNewsCAFile " + tls.other.string() + "\n",
       75, "the configuration is wrong"},
      {"no STARTTLS", "send 200 ready\nexpect MODE READER\r\nsend 200 reader\n"
                      "expect STARTTLS\r\nsend 502 no\n",
       "NewsTLS STARTTLS\n", 75, "the configuration is wrong"},
      // Replies put in before the handshake, as if the server had taken the
      // article over TLS: none is read, and the message is kept.
      {"injected after 382", "send 200 ready\nexpect MODE READER\r\nsend 200 reader\n"
                             "expect STARTTLS\r\n"
                             "burst 382 go ahead|215 list|local.gardening 2 1 y|.|340 go ahead|"
                             "240 article posted|205 bye\ntls\n",
       "NewsTLS STARTTLS\nNewsCAFile " + tls.certificate.string() + "\n", 75,
       "to be tried again: TLS with the server: the server sent more than its reply before TLS "
       "began"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostResult result = run_post({c.script, c.config, kArticle, {}});
    EXPECT_EQ(result.status, c.status) << result.error_output;
    EXPECT_TRUE(holds(result.error_output, c.words)) << result.error_output;
    // The transcript is checked for the article only where the posting succeeds; the other rows
    // end before it is sent.
    if (c.status == 0) {
      EXPECT_TRUE(holds(result.transcript, "Subject: Tomatoes\r\n")) << result.transcript;
    }
  }
}

// The certificate must name the server as NewsServer does, however that
// spells it: one that the CA file trusts, for another name alone, is refused
// before anything is sent over TLS; the server's own is taken for every
// spelling of its address.
TEST(Post, RefusesATrustedCertificateForAnotherName) {
  // The certificate for another name is paired with a CA file that trusts it, so the name is the
  // one thing left to refuse it for.
  const Certificates& tls = certificates();
  const std::string implicit = "tls\nsend 200 ready\nexpect MODE READER\r\nsend 200 reader\n" +
                               reader_until_post().substr(reader_until_post().find("expect LIST")) +
                               "send 340 go ahead\narticle\nsend 240 ok\n";
  for (const std::string host : {"127.0.0.1", "127.1", "2130706433", "0x7f.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    PostResult other = run_post({implicit,
                                 "NewsTLS Implicit\nNewsCAFile " + tls.elsewhere.string() + "\n",
                                 kArticle, {}, host, ScriptedServer::Certificate::kAnotherName});
    EXPECT_EQ(other.status, 75) << other.error_output;
    EXPECT_TRUE(holds(other.error_output, "the configuration is wrong (NewsTLS, NewsCAFile, "
                                          "NewsUser, NewsPasswordFile): TLS with the server: the "
                                          "server's certificate is refused"))
        << other.error_output;
    // MODE READER would be the first command over TLS in this script, so its absence shows that
    // the client gave up before it used the connection.
    EXPECT_FALSE(holds(other.transcript, "MODE READER")) << other.transcript;

    // The counterpart for the same spelling, with the default certificate kOwn: without it, a
    // client that refused each certificate would pass the checks above.
    PostResult own = run_post({implicit,
                               "NewsTLS Implicit\nNewsCAFile " + tls.certificate.string() + "\n",
                               kArticle, {}, host});
    EXPECT_EQ(own.status, 0) << own.error_output;
    EXPECT_TRUE(holds(own.transcript, "Subject: Tomatoes\r\n")) << own.transcript;
  }
}

TEST(Post, RepostsAFiledMessage) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
  ScriptedServer server(sandbox, reader_until_post() + "send 340 go ahead\narticle\nsend 240 ok\n");
  write_file(sandbox.bin() / "lst2grp.cfg",
             "NewsServer 127.0.0.1\nNewsPort " + std::to_string(server.port()) + "\n");
  fs::create_directory(sandbox.work() / "refused");
  fs::path filed = sandbox.work() / "refused" / "20261224-101355.k2Jd9a";
  // The layout of a filed copy: the Refused and Reason lines, an empty line, then the message
  // unchanged. Reposting has to take that block off again.
  write_file(filed, "Refused: Thu, 24 Dec 2026 10:13:55 +0000\nReason: no route matched the message\n\n" +
                        kArticle);
  RunResult result = sandbox.run(program, {.arguments = {"-p", "refused/20261224-101355.k2Jd9a"}});
  EXPECT_EQ(result.status, 0) << result.error_output;
  // The copy goes once the server has taken the article, so that it is not posted a second time
  // from the folder.
  EXPECT_FALSE(fs::exists(filed));
  EXPECT_TRUE(holds(server.end(), "Sow them in March.\r\n"));

  // A bare message without the Refused and Reason lines is not a filed copy. -p turns it down with
  // 66, apart from the 0 of a posting and the 75 of a message to be tried again.
  write_file(sandbox.work() / "not-filed", kArticle);
  RunResult refused = sandbox.run(program, {.arguments = {"-p", "not-filed"}});
  EXPECT_EQ(refused.status, 66);
}

// A configuration that cannot be read or holds a value that its key does not
// take keeps the message, with nothing sent.
TEST(Post, KeepsTheMessageUntilTheConfigurationIsMended) {
  // No server is started: both runs must end on the configuration alone. The first finds no file,
  // the second a value that NewsTLS does not take.
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
  RunResult missing = sandbox.run(program, {.arguments = {"-r"}, .standard_input = kArticle});
  EXPECT_EQ(missing.status, 75);
  EXPECT_TRUE(holds(missing.error_output, "Couldn't read configuration file '" +
                                              (sandbox.bin() / "lst2grp.cfg").string() +
                                              "': No such file or directory"))
      << missing.error_output;
  // The bad value stands on the second line because the message must name the line as well as the
  // value.
  write_file(sandbox.bin() / "lst2grp.cfg", "NewsServer 127.0.0.1\nNewsTLS maybe\n");
  RunResult refused = sandbox.run(program, {.arguments = {"-r"}, .standard_input = kArticle});
  EXPECT_EQ(refused.status, 75);
  EXPECT_TRUE(holds(refused.error_output, "line 2: 'maybe' is not No, STARTTLS or Implicit"))
      << refused.error_output;
  // Checked after both runs: the mail server still has the message through status 75, so there
  // must be no filed copy beside it.
  EXPECT_FALSE(fs::exists(sandbox.work() / "refused"));
}

// The chain as the mail server runs it: lst2grp hands the article to
// lst2grp-post as "COMMAND -r < lst2grp.tmp".
TEST(Post, RunsAsLst2grpsPostingCommand) {
  Sandbox sandbox;
  fs::path gateway = sandbox.install(LST2GRP_PATH, "lst2grp");
  fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
  ScriptedServer server(sandbox, reader_until_post() + "send 340 go ahead\narticle\nsend 240 ok\n");
  // One file serves both programs: the List route and Msg2Echo are for lst2grp, the News keys for
  // lst2grp-post. The command carries the argument listgate, and lst2grp adds the -r and the input
  // itself.
  write_file(sandbox.bin() / "lst2grp.cfg",
             "List gardening@ To: local.gardening\nMsg2Echo " + program.string() +
                 " listgate\nNewsServer 127.0.0.1\nNewsPort " + std::to_string(server.port()) +
                 "\n" + kTestGateway);
  // The input starts with a mailbox "From " line, which is not a header field and must not reach
  // the article. The address in To matches the route gardening@, and in the posted header
  // Newsgroups stands where To was.
  RunResult result = sandbox.run(
      gateway, {.standard_input = "From ann Thu Dec 24 09:00:00 2026\nFrom: Ann <ann@example.org>\n"
                                  "To: gardening@lists.example.org\nSubject: Bulbs\n"
                                  "Date: Thu, 24 Dec 2026 09:00:00 +0100\n\nPlant them.\n"});
  EXPECT_EQ(result.status, 0) << result.error_output;
  std::string transcript = server.end();
  EXPECT_TRUE(holds(transcript, "From: Ann <ann@example.org>\r\nNewsgroups: local.gardening\r\n"
                                "Subject: Bulbs\r\n"))
      << transcript;
}

// Each byte that the sender wrote in a body reaches the server, the CR of a
// line that ends CR CR LF too, whether lst2grp read the message from
// standard input as text (CR LF taken as LF) or from a file byte for byte,
// and whether lst2grp-post has it from lst2grp or alone; a line end is CR
// LF on the wire, a dot doubled, once each.
TEST(Post, EveryBodyByteReachesTheServer) {
  // Carries To for the runs through lst2grp and Newsgroups for those where lst2grp-post works
  // alone, so that one header fits each way in.
  const std::string header = "From: Ann <ann@example.org>\nTo: gardening@lists.example.org\n"
                             "Newsgroups: local.gardening\nSubject: Bulbs\n"
                             "Date: Thu, 24 Dec 2026 09:00:00 +0100\n";
  // Turns each LF into CR LF. The step of 2 passes the pair just written: in "a LF b" the LF at 1
  // becomes CR LF at 1 and 2, and the search goes on at 3. A step of 1 would find the same LF
  // again and never end.
  auto crlf = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
      text.replace(at, 1, "\r\n");
    }
    return text;
  };
  enum class Via { kLst2grpInput, kLst2grpFile, kLst2grpPostAlone };
  struct Case {
    std::string name;
    Via via;
    std::string message;
    std::string wire_body;  // from the empty line that ends the header on
  };
  // What counts as a body byte depends on the line ends of the message. Under a CR LF header "one
  // CR CR LF" is a line "one CR"; under an LF header "one CR LF" is the same line, and both go out
  // as "one CR CR LF". In the second row the line "CR .x" starts with a CR and not a dot, so its
  // dot stays single.
  const Case cases[] = {
      {"CR LF on lst2grp's standard input", Via::kLst2grpInput,
       crlf(header) + "\r\none\r\r\n.two\r\r\n\r\r\nthree\r\n",
       "\r\none\r\r\n..two\r\r\n\r\r\nthree\r\n"},
      {"a CR inside a line on lst2grp's standard input", Via::kLst2grpInput,
       header + "\none\rtwo\n\r.x\n", "\r\none\rtwo\r\n\r.x\r\n"},
      {"CR LF in a file lst2grp is given", Via::kLst2grpFile,
       crlf(header) + "\r\none\r\r\n.two\r\n", "\r\none\r\r\n..two\r\n"},
      {"CR LF given to lst2grp-post alone", Via::kLst2grpPostAlone,
       crlf(header) + "\r\none\r\r\n.two\r\n", "\r\none\r\r\n..two\r\n"},
      {"LF given to lst2grp-post alone", Via::kLst2grpPostAlone,
       header + "\none\r\n.two\n", "\r\none\r\r\n..two\r\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Sandbox sandbox;
    fs::path gateway = sandbox.install(LST2GRP_PATH, "lst2grp");
    fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
    ScriptedServer server(sandbox,
                          reader_until_post() + "send 340 go ahead\narticle\nsend 240 ok\n");
    write_file(sandbox.bin() / "lst2grp.cfg",
               "List gardening@ To: local.gardening\nMsg2Echo " + program.string() +
                   " listgate\nNewsServer 127.0.0.1\nNewsPort " + std::to_string(server.port()) +
                   "\n" + kTestGateway);
    fs::path file = sandbox.root() / "message";
    write_file(file, test.message);
    RunOptions options;
    // The way in decides how the program gets the message: as a file argument, or on standard
    // input, with -r when lst2grp-post runs alone.
    if (test.via == Via::kLst2grpFile) options.arguments = {file.string()};
    if (test.via == Via::kLst2grpPostAlone) options.arguments = {"-r"};
    if (test.via != Via::kLst2grpFile) options.standard_input = test.message;
    RunResult result =
        sandbox.run(test.via == Via::kLst2grpPostAlone ? program : gateway, options);
    EXPECT_EQ(result.status, 0) << result.error_output;
    std::string transcript = server.end();
    // The commands before the article are single lines with no empty line between them, so the
    // first one found ends the header. The 2 skips the last field's line end and keeps the empty
    // line in the compared text.
    std::size_t body = transcript.find("\r\n\r\n") + 2;
    std::size_t end = transcript.find("\r\n.\r\n", body);
    // Must stop here when the final dot is missing, since the next line computes a length from
    // end.
    ASSERT_NE(end, std::string::npos) << transcript;
    // The 2 takes in the CR LF of the last body line and leaves out the dot line that ends the
    // article.
    EXPECT_EQ(transcript.substr(body, end + 2 - body), test.wire_body) << transcript;
  }
}

// lst2grp's journal and listgate status tell the three ends of a posting
// that all exit 0 apart, as lst2grp-post reports them to lst2grp: posted,
// already there, and filed with the server's line (the filed copy named, in
// the gateway's directory or where -d puts it).
TEST(Post, Lst2grpsJournalTellsHowThePostingEnded) {
  struct Case {
    std::string name;
    std::string reply;
    bool elsewhere;       // filed with -d in a folder outside the gateway's directory
    std::string outcome;  // the journal's
    std::string journal;  // the journal line's words from "handoff="
    std::string status;   // listgate status's line from the outcome on; FILED: the filed copy
    std::string summary;
  };
  const std::string refusal = "441 Address in From header field not in Internet syntax";
  // FILED and WORK stand for paths known only after the run. The last two rows have the same reply
  // and differ in the folder: a copy below the gateway's directory is recorded by a relative path
  // that the status line completes with WORK, one elsewhere by its full path.
  const std::vector<Case> cases = {
      {"posted", "240 article posted", false, "posted", "handoff=exited-0 status=0",
       "posted newsgroup=local.gardening status=0", "lst2grp: 1 posted"},
      {"already there", "441 435 Duplicate", false, "duplicate",
       "handoff=exited-0 status=0 reason=441 435 Duplicate",
       "already there newsgroup=local.gardening status=0; 441 435 Duplicate",
       "lst2grp: 1 already there"},
      {"filed", refusal, false, "filed", "handoff=exited-0 status=0 filed=FILED reason=" + refusal,
       "filed newsgroup=local.gardening status=0; filed as WORK/FILED; " + refusal,
       "lst2grp: 1 filed (" + refusal + ")"},
      {"filed elsewhere", refusal, true, "filed",
       "handoff=exited-0 status=0 filed=FILED reason=" + refusal,
       "filed newsgroup=local.gardening status=0; filed as FILED; " + refusal,
       "lst2grp: 1 filed (" + refusal + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fs::path gateway = sandbox.install(LST2GRP_PATH, "lst2grp");
    fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
    ScriptedServer server(sandbox, reader_until_post() + "send 340 go ahead\narticle\nsend " +
                                       c.reply + "\nexpect QUIT\r\nsend 205 bye\n");
    // For the row that files elsewhere, -d and the folder go into the posting command ahead of
    // listgate, so the option reaches lst2grp-post through lst2grp.
    write_file(sandbox.bin() / "lst2grp.cfg",
               "List gardening@ To: local.gardening\nMsg2Echo " + program.string() +
                   (c.elsewhere ? " -d " + (sandbox.root() / "elsewhere").string() : "") +
                   " listgate\nNewsServer 127.0.0.1\nNewsPort " + std::to_string(server.port()) +
                   "\n" + kTestGateway);
    RunResult result = sandbox.run(
        gateway, {.standard_input = "From: Ann <ann@example.org>\nTo: gardening@lists.example.org\n"
                                    "Subject: Bulbs\nDate: Thu, 24 Dec 2026 09:00:00 +0100\n"
                                    "Message-ID: <bulbs@example.org>\n\nPlant them.\n"});
    EXPECT_EQ(result.status, 0) << result.error_output;
    server.end();
    const fs::path folder = c.elsewhere ? sandbox.root() / "elsewhere" : sandbox.work() / "refused";
    std::vector<std::string> filed;
    if (fs::is_directory(folder)) filed = list_directory(folder);
    // Spells the copy as the journal does: "refused/" and the name inside the gateway's directory,
    // the full path outside it, and nothing when no copy was made.
    std::string filed_as = filed.empty()  ? ""
                           : c.elsewhere ? (folder / filed.front()).string()
                                          : "refused/" + filed.front();
    // Fills in the marks, one occurrence of each. "filed as WORK/FILED" becomes the work
    // directory, a slash, "refused/" and the name of the copy; a text without marks comes back
    // unchanged.
    auto expected = [&](std::string text) {
      for (auto [mark, value] : {std::pair<std::string, std::string>{"FILED", filed_as},
                                 {"WORK", sandbox.work().string()}}) {
        if (std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
      }
      return text;
    };
    // Ties the folder to the journal's word: a copy exists exactly in the rows whose outcome is
    // "filed".
    EXPECT_EQ(filed.size(), c.outcome == "filed" ? 1u : 0u);

    std::vector<std::string> days = journal_days(sandbox.work() / "journal");
    ASSERT_EQ(days.size(), 1u);
    std::string journal = read_file(sandbox.work() / "journal" / days[0]);
    EXPECT_NE(journal.find(" outcome=" + c.outcome + " message-id=<bulbs@example.org> "),
              std::string::npos) << journal;
    // The handoff words must end the line, with the reason last, because it is free text with
    // blanks and could not be told from a field that came after it.
    EXPECT_TRUE(journal.ends_with(" " + expected(c.journal) + "\n")) << journal;

    // An empty directory for the other direction, which makes the summary's last line "grp2lst:
    // nothing".
    fs::path none = sandbox.root() / "grp2lst";
    fs::create_directories(none);
    // Puts "status" in front of the caller's words and the two directories after them, so one
    // helper serves both the query for a Message-ID and the summary.
    auto listgate = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), "status");
      arguments.insert(arguments.end(), {"--lst2grp", sandbox.work().string(), "--grp2lst",
                                         none.string()});
      fs::path output = sandbox.root() / "output";
      RunResult run = sandbox.run(LISTGATE_PATH, {.arguments = arguments,
                                                  .standard_output_file = output});
      EXPECT_EQ(run.status, 0) << run.error_output;
      return read_file(output);
    };
    std::string said = listgate({"<bulbs@example.org>"});
    // The time between "lst2grp 20" and "Z " is that of the run, so only the text on both sides of
    // it is compared.
    EXPECT_TRUE(said.starts_with("lst2grp 20") && said.ends_with("Z " + expected(c.status) + "\n"))
        << said;
    // The sandbox is new for each row, so the last hour holds this one message and the count must
    // be 1.
    EXPECT_EQ(listgate({"--since", "1h"}), c.summary + "\ngrp2lst: nothing\n");
  }
}

}  // namespace
