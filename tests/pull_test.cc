// listgate pull against the scripted news server serving a group: each
// article after the mark handed on once, through grp2lst's filter, routes
// and journal; gaps, renumbering, a dropped connection, failed hand-offs,
// and a pull killed at each step of its loop and started again.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/scripted_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kGroup = "local.gardening";

std::string article(int number, const std::string& group = kGroup) {
  std::string id = std::to_string(number);
  return "Path: news.example.org!not-for-mail\n"
         "From: Ann <ann@example.org>\n"
         "Newsgroups: " + group + "\n"
         "Subject: Tomatoes " + id + "\n"
         "Message-ID: <" + id + ".tomatoes@example.org>\n"
         "\n"
         "Sow them in March.\n"
         ".a line that begins with a dot\n";
}

// A delivery stand-in that writes down the Message-ID of each mail, except
// that it does `action` with the one whose Message-ID begins with `id`.
std::string deliver_unless(const std::string& id, const std::string& action) {
  return "mail=$(cat)\n"
         "case \"$mail\" in *'Message-ID: " + id + "'*) " + action + ";; esac\n"
         "printf '%s\\n' \"$mail\" | grep -m 1 '^Message-ID:' >> mailed\n";
}

// A delivery stand-in that writes down the Message-ID of each mail and
// exits with the status in work/status (0 where there is none); with
// work/block it says so in work/blocked and waits.
const std::string kDeliver =
    "[ -e block ] && { : > blocked; sleep 30; }\n"
    "status=$(cat status 2> /dev/null || echo 0)\n"
    "[ \"$status\" = 0 ] && grep -m 1 '^Message-ID:' >> mailed\n"
    "exit $status\n";

// A news server's spool of one group, and grp2lst's directory with a
// delivery stand-in that writes down each article's Message-ID it mails.
class PullTest : public ::testing::Test {
 protected:
  PullTest() {
    program_ = sandbox_.install(LISTGATE_PATH, "listgate");
    fs::create_directories(spool());
    write_script(sandbox_.bin() / "deliver", kDeliver);
  }

  fs::path spool() const { return sandbox_.root() / "spool"; }
  fs::path work() const { return sandbox_.work(); }
  fs::path mark() const { return work() / "pull" / ("127.0.0.1:" + std::to_string(port_)) / kGroup; }

  void add_articles(int from, int to) {
    for (int number = from; number <= to; ++number) {
      write_file(spool() / std::to_string(number), article(number));
    }
  }

  // The Message-IDs mailed so far, in order, as their numbers.
  std::vector<int> mailed() const {
    std::vector<int> numbers;
    fs::path file = work() / "mailed";
    if (!fs::exists(file)) return numbers;
    std::string text = read_file(file);
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      numbers.push_back(std::stoi(text.substr(at + 1)));
    }
    return numbers;
  }

  std::string configuration(int port) const {
    return "List " + kGroup + " gardening@lists.example.org\n"
           "RMail " + (sandbox_.bin() / "deliver").string() + "\n"
           "NewsServer 127.0.0.1\nNewsPort " + std::to_string(port) + "\n" + kTestGateway;
  }

  struct Pull {
    int status;
    std::string error_output;
    std::string progress;
    std::string transcript;
  };

  // One pull against the server, which serves the spool as `serving` says
  // (after GROUP and DIRECTORY).
  Pull pull(std::vector<std::string> arguments = {"--once"}, const std::string& serving = "",
            const std::string& more_config = "") {
    ScriptedServer server(sandbox_, "send 200 news.example.org ready\nserve " + kGroup + " " +
                                        spool().string() + " " + serving + "\n",
                           port_);
    port_ = server.port();
    fs::path config = sandbox_.root() / "grp2lst.cfg";
    write_file(config, configuration(server.port()) + more_config);
    arguments.insert(arguments.begin(), "pull");
    arguments.insert(arguments.end(), {"-c", config.string(), "-d", work().string()});
    RunOptions options{.arguments = arguments,
                       .standard_output_file = sandbox_.root() / "progress"};
    RunResult result = sandbox_.run(program_, options);
    return {result.status, result.error_output, read_file(sandbox_.root() / "progress"),
            server.end()};
  }

  std::string read_mark() const { return read_file(mark()); }

  Sandbox sandbox_;
  fs::path program_;
  int port_ = 0;
};

TEST_F(PullTest, FirstPullStartsAfterTheNewestArticleThenEachNewOneOnce) {
  add_articles(1, 3);
  Pull first = pull();
  EXPECT_EQ(first.status, 0) << first.error_output;
  EXPECT_EQ(mailed(), std::vector<int>{});
  EXPECT_EQ(read_mark(), "3\n");
  EXPECT_EQ(first.progress, kGroup + ": first pull: the mark set to the newest article, 3\n");
  EXPECT_EQ(first.transcript.find("ARTICLE"), std::string::npos) << first.transcript;

  add_articles(4, 6);
  Pull second = pull();
  EXPECT_EQ(second.status, 0) << second.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(read_mark(), "6\n");
  EXPECT_EQ(second.progress, kGroup +
                                 ": 3 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 "
                                 "gone from the server; through at "
                                 "article 6 of 6\n");
  // What the delivery command got: grp2lst's mail, the dot-stuffing undone.
  EXPECT_EQ(second.error_output, "");

  Pull third = pull();
  EXPECT_EQ(third.status, 0) << third.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(third.transcript.find("ARTICLE"), std::string::npos) << third.transcript;
}

TEST_F(PullTest, EachArticleGetsWhatAGrp2lstRunGives) {
  add_articles(1, 1);
  write_script(sandbox_.bin() / "deliver", "echo \"$@\" > command\ncat > mail\n");
  Pull first = pull({"--once", "--start", "1"});
  EXPECT_EQ(first.status, 0) << first.error_output;
  EXPECT_EQ(read_file(work() / "command"), "gardening@lists.example.org\n");
  EXPECT_EQ(read_file(work() / "mail"),
            "From: Ann <ann@example.org>\n"
            "Subject: Tomatoes 1\n"
            "Message-ID: <1.tomatoes@example.org>\n"
            "X-Listgate: test.example news-to-mail\n"
            "\n"
            "Sow them in March.\n"
            ".a line that begins with a dot\n");
  std::vector<std::string> journal = journal_days(work() / "journal");
  ASSERT_EQ(journal.size(), 1u);
  std::string line = read_file(work() / "journal" / journal[0]);
  EXPECT_NE(line.find(" outcome=mailed message-id=<1.tomatoes@example.org> "), std::string::npos)
      << line;
  EXPECT_EQ(left_in_work(work()), (std::vector<std::string>{"command", "mail", "pull"}));
}

TEST_F(PullTest, StartNumberGapsAndArticlesGoneFromTheServer) {
  struct Case {
    const char* name;
    std::string serving;
    std::string error_output;
  };
  const Case cases[] = {
      {"listed", "", kGroup + ": article 5 is no longer on the server (423 no article with "
                              "that number); skipped\n"},
      // A server without LISTGROUP is asked for every number.
      {"each number", "nolistgroup", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(spool());
    fs::remove_all(work());
    fs::create_directories(spool());
    fs::create_directories(work());
    add_articles(2, 7);
    fs::remove(spool() / "3");
    fs::rename(spool() / "5", spool() / "5.gone");
    Pull pulled = pull({"--once", "--start", "2"}, test.serving);
    EXPECT_EQ(pulled.status, 0) << pulled.error_output;
    EXPECT_EQ(mailed(), (std::vector<int>{2, 4, 6, 7}));
    EXPECT_EQ(pulled.error_output, test.error_output);
    EXPECT_EQ(read_mark(), "7\n");
  }
}

// An article larger than a pull takes (1 GiB), made as the server sends
// it: passed over with a line and a journal line, not mailed, the mark past
// it; the articles around it are mailed, and the pull ends 0.
TEST_F(PullTest, AnArticleOverAGibibyteIsPassedOverAndTheGroupGoesOn) {
  add_articles(1, 3);
  constexpr long long kOver = (1LL << 30) + (1LL << 20);
  Pull pulled = pull({"--once", "--start", "1"}, "large=2:" + std::to_string(kOver));
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 3}));
  EXPECT_EQ(pulled.error_output, kGroup + ": article 2 is larger than 1073741824 bytes, more "
                                          "than a pull takes: not mailed; skipped\n");
  EXPECT_EQ(read_mark(), "3\n");
  std::vector<std::string> lines = journal_lines(work() / "journal");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" outcome=too-large message-id=<2.tomatoes@example.org> newsgroup=" +
                          kGroup + " article=2 status=0 "),
            std::string::npos)
      << lines[1];
  // Nothing of it is left behind: the stand-in's list and the marks alone.
  EXPECT_EQ(left_in_work(work()), (std::vector<std::string>{"mailed", "pull"}));
}

TEST_F(PullTest, ARenumberedGroupIsTakenAgainAndTheJournalRefusesWhatWasMailed) {
  add_articles(1, 5);
  EXPECT_EQ(pull({"--once", "--start", "1"}).status, 0);
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5}));
  // Its articles all expired: an empty group's numbers say nothing.
  fs::remove_all(spool());
  fs::create_directories(spool());
  Pull emptied = pull();
  EXPECT_EQ(emptied.status, 0) << emptied.error_output;
  EXPECT_EQ(emptied.error_output, "");
  EXPECT_EQ(read_mark(), "5\n");
  // Every group that a pass looks at gets its line, an empty one too.
  EXPECT_EQ(emptied.progress,
            kGroup + ": 0 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the "
                                 "server; through at article 5; the group is empty\n");
  // The server's spool made anew: the same articles under numbers 1 and 2,
  // and a new one posted since as 3.
  write_file(spool() / "1", article(4));
  write_file(spool() / "2", article(5));
  write_file(spool() / "3", article(8));
  Pull renumbered = pull();
  EXPECT_EQ(renumbered.status, 0) << renumbered.error_output;
  EXPECT_EQ(renumbered.error_output,
            kGroup + ": renumbered by the server (its newest article is 3, the mark 5): the "
                     "articles that it holds are taken from 1 on, the journal refusing those "
                     "mailed before\n"
                     "Not handed off: already mailed (the journal holds it)\n"
                     "Not handed off: already mailed (the journal holds it)\n");
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5, 8}));
  EXPECT_EQ(renumbered.progress,
            kGroup +
                ": 1 mailed, 2 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from "
                "the server; through at article 3 of 3\n");
  EXPECT_EQ(read_mark(), "3\n");
  // The next new article comes, and only it is mailed.
  write_file(spool() / "4", article(6));
  EXPECT_EQ(pull().status, 0);
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5, 8, 6}));
  // Should a server renumber upwards, the journal knows the articles.
  fs::remove_all(spool());
  fs::create_directories(spool());
  write_file(spool() / "5", article(6));
  write_file(spool() / "6", article(7));
  Pull upwards = pull();
  EXPECT_EQ(upwards.status, 0) << upwards.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5, 8, 6, 7}));
}

TEST_F(PullTest, AFailureStopsTheGroupAtItsArticleForTheNextPull) {
  struct Case {
    const char* name;
    std::string serving;
    std::string status;  // of the delivery command
    std::string said;
  };
  const Case cases[] = {
      {"connection dropped mid-article", "drop=3", "0",
       kGroup + ": no end of article 3: the server closed the connection"},
      {"delivery failed for now", "", "75",
       kGroup + ": article 2 not handed on (status 75); the group stops here, to be tried again"},
      {"delivery killed", "", "kill",
       kGroup + ": article 2 not handed on (status 75); the group stops here, to be tried again"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(work());
    fs::create_directories(work());
    fs::remove_all(spool());
    fs::create_directories(spool());
    add_articles(1, 4);
    EXPECT_EQ(pull({"--once", "--start", "1"}, "drop=2").status, 75);
    ASSERT_EQ(mailed(), std::vector<int>{1});
    if (test.status == "kill") {
      write_script(sandbox_.bin() / "deliver", deliver_unless("<2.", "kill -9 $$"));
    } else {
      write_file(work() / "status", test.status);
    }
    Pull stopped = pull({"--once"}, test.serving);
    EXPECT_EQ(stopped.status, 75);
    EXPECT_NE(stopped.error_output.find(test.said), std::string::npos) << stopped.error_output;
    EXPECT_EQ(read_mark(), test.serving.empty() ? "1\n" : "2\n");
    fs::remove(work() / "status");
    write_script(sandbox_.bin() / "deliver", kDeliver);
    Pull again = pull();
    EXPECT_EQ(again.status, 0) << again.error_output;
    EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(read_mark(), "4\n");
  }
}

// However the server lists them, the articles are handed on in the order of
// their numbers, and the mark never passes one whose hand-off failed.
TEST_F(PullTest, AListingInAnyOrderStopsAtTheArticleWhoseDeliveryFailed) {
  add_articles(1, 5);
  write_script(sandbox_.bin() / "deliver", deliver_unless("<3.", "exit 75"));
  Pull stopped = pull({"--once", "--start", "1"}, "listing=reversed");
  EXPECT_EQ(stopped.status, 75) << stopped.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2}));
  EXPECT_EQ(read_mark(), "2\n");
  EXPECT_NE(stopped.progress.find("; stopped at article 2 of 5\n"), std::string::npos)
      << stopped.progress;
  write_script(sandbox_.bin() / "deliver", kDeliver);
  Pull again = pull({"--once"}, "listing=reversed");
  EXPECT_EQ(again.status, 0) << again.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(read_mark(), "5\n");
  EXPECT_EQ(again.progress,
            kGroup +
                ": 3 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the "
                "server; through at article 5 of 5\n");
}

// A listing with a line that is no article number in its span leaves out
// what it may (public-inbox-nntpd 1.9 gives such lines): each number is
// asked for instead.
TEST_F(PullTest, AListingWithALineThatIsNoNumberIsNotTrusted) {
  add_articles(1, 4);
  Pull pulled = pull({"--once", "--start", "1"}, "listing=junk");
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(read_mark(), "4\n");
  EXPECT_EQ(pulled.error_output,
            kGroup + ": the server's list of articles 1-4 holds 'Junk 4', which is no article "
                     "number there: each number is asked for instead\n");
}

// A server that claims more than it holds costs a pass a bounded time and
// memory, and the pass says how far it came.
TEST_F(PullTest, AServerThatListsOrClaimsWithoutEndIsPulledABoundedWay) {
  struct Case {
    const char* name;
    std::string serving;
    std::vector<int> mailed;
    std::string mark;
    std::string said;
  };
  const Case cases[] = {
      {"a listing without end", "listing=endless", {}, "0\n",
       kGroup + ": the server's list of articles 1-3 is longer than 23068672 bytes; the "
                "connection is given up\n"},
      {"newest article 2^62, no LISTGROUP", "nolistgroup high=4611686018427387904", {1, 2, 3},
       "10000\n", kGroup + ": articles 10001-4611686018427387904 are for the next pass\n"},
      {"newest article 10^11, no LISTGROUP", "nolistgroup high=100000000000", {1, 2, 3},
       "10000\n", kGroup + ": articles 10001-100000000000 are for the next pass\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(work());
    fs::create_directories(work());
    add_articles(1, 3);
    Pull pulled = pull({"--once", "--start", "1"}, test.serving);
    EXPECT_EQ(pulled.status, 75);
    EXPECT_EQ(pulled.error_output, test.said);
    EXPECT_EQ(mailed(), test.mailed);
    EXPECT_EQ(read_mark(), test.mark);
  }
}

// A line of any length, up to what an article may hold, is taken as it is,
// and the group goes on.
TEST_F(PullTest, ALongLineIsTakenAsItIs) {
  add_articles(1, 3);
  std::string long_line = article(2) + std::string(1 << 20, 'y') + "\n";
  write_file(spool() / "2", long_line);
  // The delivery keeps each mail.
  write_script(sandbox_.bin() / "deliver",
               "mail=$(cat; echo x); mail=${mail%x}\n"
               "printf %s \"$mail\" | grep -m 1 '^Message-ID:' >> mailed\n"
               "printf %s \"$mail\" > \"mail-$(grep -c . mailed)\"\n");
  Pull pulled = pull({"--once", "--start", "1"});
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3}));
  std::string mail = read_file(work() / "mail-2");
  EXPECT_TRUE(mail.ends_with("\n\n" + long_line.substr(long_line.find("\n\n") + 2)))
      << mail.size();
  EXPECT_EQ(read_mark(), "3\n");
}

// leafnode shows a group that holds no article as "211 1 1 1" with a
// placeholder, and numbers the first real article 1.
TEST_F(PullTest, TheServersPlaceholderForAnEmptyGroupIsNeitherMailedNorPassed) {
  const std::string placeholder =
      "Path: news.example.org\nFrom: Leafnode <nobody@news.example.org>\n"
      "Newsgroups: " + kGroup + "\nSubject: Leafnode placeholder for group " + kGroup +
      "\nMessage-ID: <leafnode:placeholder:" + kGroup + "@news.example.org>\n\nThis server "
      "is running leafnode.\n";
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--once"}, std::vector<std::string>{"--once", "--start", "1"}}) {
    SCOPED_TRACE(arguments.size());
    fs::remove_all(work());
    fs::create_directories(work());
    write_file(spool() / "1", placeholder);
    Pull first = pull(arguments);
    EXPECT_EQ(first.status, 0) << first.error_output;
    EXPECT_EQ(read_mark(), "0\n");
    write_file(spool() / "1", article(1));
    Pull second = pull();
    EXPECT_EQ(second.status, 0) << second.error_output;
    EXPECT_EQ(mailed(), std::vector<int>{1});
    EXPECT_EQ(read_mark(), "1\n");
  }
}

// What the summary counts is what each article's own line said.
TEST_F(PullTest, AnArticleThatGrp2lstFilesIsCountedAsFiled) {
  add_articles(1, 2);
  std::string loop = article(3);
  loop.insert(loop.find("\n\n"), "\nX-Listgate: test.example mail-to-news");
  write_file(spool() / "3", loop);
  Pull pulled = pull({"--once", "--start", "1"});
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2}));
  EXPECT_NE(pulled.error_output.find("Filed as 'refused/"), std::string::npos)
      << pulled.error_output;
  EXPECT_EQ(pulled.progress,
            kGroup +
                ": 2 mailed, 0 already mailed, 0 held, 0 not mailed, 1 filed, 0 gone from the "
                "server; through at article 3 of 3\n");
}

TEST_F(PullTest, AnArticleInTwoRoutedGroupsIsMailedOnceToBothLists) {
  const std::string other = "local.misc";
  fs::path other_spool = sandbox_.root() / "other-spool";
  fs::create_directories(other_spool);
  std::string both = article(1, kGroup + "," + other);
  write_file(spool() / "1", both);
  write_file(other_spool / "7", both);
  write_file(other_spool / "8", article(2, other));
  write_script(sandbox_.bin() / "deliver", "echo \"$@\" >> commands\n" + kDeliver);
  Pull pulled = pull({"--once", "--start", "1"}, other + " " + other_spool.string(),
                     "List " + other + " misc@lists.example.org\n");
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2}));
  EXPECT_EQ(read_file(work() / "commands"),
            "gardening@lists.example.org misc@lists.example.org\nmisc@lists.example.org\n");
  EXPECT_EQ(pulled.progress, kGroup +
                                 ": 1 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 "
                                 "gone from the server; through at "
                                 "article 1 of 1\n" +
                                 other +
                                 ": 1 mailed, 1 already mailed, 0 held, 0 not mailed, 0 filed, 0 "
                                 "gone from the server; through at "
                                 "article 8 of 8\n");
}

TEST_F(PullTest, AGroupThatStopsLeavesTheNextOnesPulled) {
  const std::string other = "local.misc";
  fs::path other_spool = sandbox_.root() / "other-spool";
  fs::create_directories(other_spool);
  add_articles(1, 3);
  write_file(other_spool / "7", article(7, other));
  // Article 3 is asked for while article 2 is handed on, and its reply is
  // read before the next group is asked for.
  write_script(sandbox_.bin() / "deliver", deliver_unless("<2.", "exit 75"));
  Pull pulled = pull({"--once", "--start", "1"}, other + " " + other_spool.string(),
                     "List " + other + " misc@lists.example.org\n");
  EXPECT_EQ(pulled.status, 75);
  EXPECT_EQ(mailed(), (std::vector<int>{1, 7}));
  EXPECT_EQ(read_mark(), "1\n");
  EXPECT_EQ(read_file(mark().parent_path() / other), "7\n");
  EXPECT_NE(
      pulled.progress.find(
          kGroup + ": 1 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the "
                   "server; stopped at article 1 of 3\n"),
      std::string::npos)
      << pulled.progress;
}

// A 211 reply, to GROUP or to LISTGROUP, that names another group than the
// one asked (group names tell case) carries another group's numbers: that
// group's pass fails with one line, the reply escaped, nothing mailed from
// it and its mark untouched, and the other groups go on.
TEST_F(PullTest, AReplyThatNamesAnotherGroupStopsThatGroupAlone) {
  struct Case {
    std::string serving;
    std::string said;
  };
  const std::string other = "local.misc";
  const std::string again = "; the group stops here, to be tried again\n";
  const Case cases[] = {
      {"misname=" + kGroup + "=" + other, "GROUP: the reply names another group than " + kGroup +
                                              ": '211 4 1 4 " + other + "'"},
      {"misname=" + kGroup + "=Local.Gardening",
       "GROUP: the reply names another group than " + kGroup + ": '211 4 1 4 Local.Gardening'"},
      {"misname=" + kGroup + "=\x1b[2J" + kGroup,
       "GROUP: the reply names another group than " + kGroup + ": '211 4 1 4 \\x1B[2J" + kGroup +
           "'"},
      {"misname-listing=" + kGroup + "=" + other,
       "LISTGROUP: the reply names another group than " + kGroup + ": '211 4 1 4 " + other + "'"},
  };
  fs::path other_spool = sandbox_.root() / "other-spool";
  fs::create_directories(other_spool);
  const std::string groups = other + " " + other_spool.string() + " ";
  const std::string routes = "List " + other + " misc@lists.example.org\n";
  add_articles(1, 2);
  write_file(other_spool / "6", article(6, other));
  ASSERT_EQ(pull({"--once"}, groups, routes).status, 0);
  add_articles(3, 4);
  int next = 7;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.serving);
    write_file(other_spool / std::to_string(next), article(next, other));
    fs::remove(work() / "mailed");
    Pull pulled = pull({"--once"}, groups + test.serving, routes);
    EXPECT_EQ(pulled.status, 75);
    EXPECT_EQ(pulled.error_output, kGroup + ": " + test.said + again);
    EXPECT_EQ(mailed(), std::vector<int>{next});
    EXPECT_EQ(read_mark(), "2\n");
    EXPECT_EQ(read_file(mark().parent_path() / other), std::to_string(next) + "\n");
    ++next;
  }
  // Told the truth, the group goes on from its mark.
  fs::remove(work() / "mailed");
  EXPECT_EQ(pull({"--once"}, groups, routes).status, 0);
  EXPECT_EQ(mailed(), (std::vector<int>{3, 4}));
}

// A 211 whose oldest article lies above its newest claims none (RFC 3977's
// empty group), whatever its count: the mark stays where it is, so that the
// articles that come after it are each mailed.
TEST_F(PullTest, AGroupWhoseLowIsAboveItsHighHoldsNoArticle) {
  add_articles(1, 5);
  ASSERT_EQ(pull().status, 0);
  fs::remove(spool() / "4");
  fs::remove(spool() / "5");
  Pull lying = pull({"--once"}, "low=9");
  EXPECT_EQ(lying.status, 0) << lying.error_output;
  EXPECT_EQ(lying.error_output, "");
  EXPECT_EQ(read_mark(), "5\n");
  EXPECT_EQ(lying.progress,
            kGroup + ": 0 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the "
                                 "server; through at article 5; the group is empty\n");
  add_articles(6, 10);
  Pull honest = pull();
  EXPECT_EQ(honest.status, 0) << honest.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{6, 7, 8, 9, 10}));
}

// The largest number that a reply can give is an article like any other:
// pulled and passed, and the pass ends there.
TEST_F(PullTest, AnArticleNumberedTheLargestThereIsEndsThePass) {
  const std::string largest = "9223372036854775807";
  ASSERT_EQ(pull().status, 0);
  write_file(mark(), "9223372036854775806\n");
  write_file(spool() / largest, article(1));
  Pull pulled = pull();
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), std::vector<int>{1});
  EXPECT_EQ(read_mark(), largest + "\n");
  EXPECT_NE(pulled.progress.find("through at article " + largest + " of " + largest),
            std::string::npos) << pulled.progress;
}

TEST_F(PullTest, AnArticleThatTheDeliveryRefusesForGoodIsFiledAndTheGroupGoesOn) {
  add_articles(1, 2);
  write_script(sandbox_.bin() / "deliver", deliver_unless("<1.", "exit 67"));
  Pull pulled = pull({"--once", "--start", "1"});
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), std::vector<int>{2});
  std::vector<std::string> filed = list_directory(work() / "refused");
  ASSERT_EQ(filed.size(), 1u);
  std::string file = read_file(work() / "refused" / filed[0]);
  EXPECT_NE(file.find("\nReason: the delivery command failed for good (status 67)"),
            std::string::npos) << file;
  EXPECT_TRUE(file.ends_with("\n\n" + article(1))) << file;
  EXPECT_NE(pulled.error_output.find(kGroup + ": article 1 filed as 'refused/"), std::string::npos)
      << pulled.error_output;
  EXPECT_EQ(read_mark(), "2\n");
}

// The list's Filter runs on each pulled article as in a grp2lst run: the
// one it calls spam is filed and the group goes on; while it gives no
// verdict (its daemon down) the group stops there, and nothing after it is
// mailed unchecked.
TEST_F(PullTest, TheListsFilterFilesSpamAndStopsTheGroupWhileItIsDown) {
  add_articles(1, 3);
  write_script(sandbox_.bin() / "filter",
               "[ -e down ] && { echo 'connection refused'; exit 69; }\n"
               "grep -q '^Message-ID: <2[.]' && { echo '1000.0/5.0'; exit 1; }\n"
               "echo '0.0/5.0'\n");
  const std::string filter = "Filter gardening@lists.example.org " +
                             (sandbox_.bin() / "filter").string() + "\n";
  write_file(work() / "down", "");
  Pull stopped = pull({"--once", "--start", "1"}, "", filter);
  EXPECT_EQ(stopped.status, 75);
  EXPECT_EQ(mailed(), std::vector<int>{});
  EXPECT_NE(stopped.error_output.find("failed with status 69: 'connection refused'; the message "
                                      "is kept"),
            std::string::npos) << stopped.error_output;
  fs::remove(work() / "down");
  Pull pulled = pull({"--once"}, "", filter);
  EXPECT_EQ(pulled.status, 0) << pulled.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 3}));
  std::vector<std::string> filed = list_directory(work() / "refused");
  ASSERT_EQ(filed.size(), 1u);
  std::string file = read_file(work() / "refused" / filed[0]);
  EXPECT_NE(file.find("\nReason: spam: filter '" + (sandbox_.bin() / "filter").string() +
                      "' said '1000.0/5.0'\n"),
            std::string::npos) << file;
  EXPECT_NE(file.find("Message-ID: <2.tomatoes@example.org>"), std::string::npos) << file;
  EXPECT_EQ(read_mark(), "3\n");
  std::string journal;
  for (const std::string& name : journal_days(work() / "journal")) {
    journal += read_file(work() / "journal" / name);
  }
  EXPECT_NE(journal.find(" outcome=spam message-id=<2.tomatoes@example.org> "), std::string::npos)
      << journal;
  EXPECT_NE(journal.find(" outcome=mailed message-id=<3.tomatoes@example.org> "),
            std::string::npos) << journal;
}

TEST_F(PullTest, AServerThatCannotBeReachedIsOneLineAndStatus75) {
  // A port that nothing listens on: the server's, once it has gone.
  int port;
  {
    ScriptedServer server(sandbox_, "close\n");
    port = server.port();
  }
  fs::path config = sandbox_.root() / "grp2lst.cfg";
  write_file(config, configuration(port));
  RunResult result = sandbox_.run(
      program_, {.arguments = {"pull", "--once", "-c", config.string(), "-d", work().string()}});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output, "Couldn't reach the news server: cannot connect to 127.0.0.1:" +
                                     std::to_string(port) + ": Connection refused\n");
}

// What a pull killed at each step of its loop leaves, and a second pull
// that mails each article once, none twice.
TEST_F(PullTest, KilledAtEachStepThenStartedAgainMailsEachArticleOnce) {
  // Killed while the delivery command runs, before it has handed the mail
  // on: the command goes with the pull's process group.
  add_articles(1, 3);
  EXPECT_EQ(pull({"--once", "--start", "1"}).status, 0);
  add_articles(4, 6);
  write_file(work() / "block", "");
  {
    ScriptedServer server(sandbox_, "send 200 ready\nserve " + kGroup + " " + spool().string() + "\n",
                          port_);
    fs::path config = sandbox_.root() / "grp2lst.cfg";
    write_file(config, configuration(server.port()));
    Sandbox::Started started = sandbox_.start(
        program_,
        {.arguments = {"pull", "--once", "-c", config.string(), "-d", work().string()}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "blocked"); }));
    ::kill(-started.process, SIGKILL);
    sandbox_.finish(started);
  }
  fs::remove(work() / "block");
  EXPECT_EQ(read_mark(), "3\n");
  EXPECT_EQ(pull().status, 0);
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // What a kill leaves at the other steps, each made as the kill leaves it:
  struct Step {
    const char* name;
    std::string mark;  // what the mark's file holds
    std::string torn;  // what its "PATH.new" holds ("": none)
  };
  const Step steps[] = {
      // after the article was mailed and journaled, before the mark moved
      {"before the mark moved", "4\n", ""},
      // while the new mark was written, before it took the old one's place
      {"while the mark was written", "5\n", "6"},
      // after the mark moved
      {"after the mark moved", "6\n", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    write_file(mark(), step.mark);
    if (!step.torn.empty()) write_file(mark().string() + ".new", step.torn);
    Pull again = pull();
    EXPECT_EQ(again.status, 0) << again.error_output;
    EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(read_mark(), "6\n");
    EXPECT_FALSE(fs::exists(mark().string() + ".new"));
  }
}

// Whether the process `pid` has ended: gone, or a zombie that nobody reaps.
bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  if (!std::getline(stat, fields)) return true;
  std::size_t end = fields.rfind(')');
  return end == std::string::npos || fields.compare(end + 1, 3, " Z ") == 0;
}

// The pull killed alone (kill -9 of its own process: the OOM killer, an
// administrator) while its delivery command runs: the command must not hand
// the article on later with no journal line, which the next pull would mail
// again.
TEST_F(PullTest, APullKilledAloneTakesItsDeliveryCommandWithIt) {
  add_articles(1, 3);
  write_script(sandbox_.bin() / "deliver",
               "exec 2> /dev/null\n" +
                   deliver_unless("<2.", "echo $$ > delivering; : > blocked; "
                                         "while [ -e block ]; do sleep 0.02; done"));
  write_file(work() / "block", "");
  {
    ScriptedServer server(sandbox_, "send 200 ready\nserve " + kGroup + " " + spool().string() +
                                        "\n");
    port_ = server.port();
    fs::path config = sandbox_.root() / "grp2lst.cfg";
    write_file(config, configuration(server.port()));
    Sandbox::Started started = sandbox_.start(
        program_, {.arguments = {"pull", "--once", "--start", "1", "-c", config.string(), "-d",
                                 work().string()}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "blocked"); }));
    ::kill(started.process, SIGKILL);
    RunResult killed = sandbox_.finish(started);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
  }
  int delivery = std::stoi(read_file(work() / "delivering"));
  EXPECT_TRUE(wait_until([&] { return process_ended(delivery); }));
  // Where it still runs, it mails now.
  fs::remove(work() / "block");
  ASSERT_TRUE(wait_until([&] { return process_ended(delivery); }));
  EXPECT_EQ(mailed(), std::vector<int>{1});
  write_script(sandbox_.bin() / "deliver", kDeliver);
  Pull again = pull();
  EXPECT_EQ(again.status, 0) << again.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2, 3}));
}

TEST_F(PullTest, WithoutOnceAPassComesEverySoManySecondsUntilStopped) {
  add_articles(1, 2);
  ScriptedServer server(sandbox_, "send 200 ready\nserve " + kGroup + " " + spool().string() + "\n");
  fs::path config = sandbox_.root() / "grp2lst.cfg";
  write_file(config, configuration(server.port()));
  Sandbox::Started started = sandbox_.start(
      program_, {.arguments = {"pull", "--every", "1", "--start", "1", "-c", config.string(), "-d",
                               work().string()},
                 .standard_output_file = sandbox_.root() / "progress"});
  // The second pass finds the server gone (it takes one connection), says
  // so, and the pull goes on.
  ASSERT_TRUE(wait_until([&] { return mailed().size() == 2; }));
  server.end();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(has_ended(started.process));
  ::kill(-started.process, SIGTERM);
  RunResult result = sandbox_.finish(started);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_NE(result.error_output.find("Couldn't reach the news server"), std::string::npos)
      << result.error_output;
  EXPECT_EQ(read_file(sandbox_.root() / "progress"),
            kGroup +
                ": 2 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the "
                "server; through at article "
                "2 of 2\n");
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2}));
}

// Out of memory wherever it strikes: a line and 75, and the next pull mails
// what is left, each article once.
TEST_F(PullTest, OutOfMemoryIsALineAndStatus75) {
  fs::path failing = sandbox_.install(LISTGATE_FAILING_ALLOC_PATH, "listgate-failing-alloc");
  add_articles(1, 2);
  fs::path marker = sandbox_.root() / "allocation-failed";
  for (long n = 1;; n *= 2) {
    SCOPED_TRACE(n);
    fs::remove(marker);
    ScriptedServer server(sandbox_, "send 200 ready\nserve " + kGroup + " " + spool().string() +
                                        "\n");
    port_ = server.port();
    fs::path config = sandbox_.root() / "grp2lst.cfg";
    write_file(config, configuration(server.port()));
    RunResult result = sandbox_.run(
        failing, {.arguments = {"pull", "--once", "--start", "1", "-c", config.string(), "-d",
                                work().string()},
                  .environment = {{"GATEWAY_FAIL_ALLOCATION", std::to_string(n)},
                                  {"GATEWAY_ALLOCATION_FAILED", marker.string()}}});
    if (!fs::exists(marker)) {
      EXPECT_EQ(result.status, 0) << result.error_output;
      break;
    }
    EXPECT_TRUE(result.status == 0 || result.status == 75) << result.status;
    if (result.status == 75) {
      EXPECT_NE(result.error_output, "");
    }
  }
  EXPECT_EQ(pull().status, 0);
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2}));
}

TEST_F(PullTest, UsageAndConfiguration) {
  struct Case {
    std::vector<std::string> arguments;
    std::string config;
    int status;
    std::string said;
  };
  fs::path config = sandbox_.root() / "grp2lst.cfg";
  const Case cases[] = {
      {{"pull", "--start"}, "", 64, "Option '--start' needs an article number"},
      {{"pull", "--every", "0"}, "", 64, "Option '--every' needs a number of seconds"},
      {{"pull", "--bogus"}, "", 64, "Unknown option '--bogus'"},
      {{"pull", "--once", "-c", config.string(), "-d", "/nonexistent"}, "", 75,
       "Couldn't enter grp2lst's directory '/nonexistent'"},
      {{"pull", "--once", "-c", config.string(), "-d", work().string()}, "NewsPort 0\n", 75,
       "Couldn't use configuration file '" + config.string() + "': line 1: '0' is not a port"},
      {{"pull", "--once", "-c", config.string(), "-d", work().string()}, "List a b\n", 75,
       "Couldn't use configuration file '" + config.string() + "': line 1: 'b' is not a mail"},
      {{"pull", "--once", "-c", config.string(), "-d", work().string()}, "NewsUser u\n", 75,
       "NewsUser is set but no NewsPasswordFile"},
      {{"pull", "--once", "-c", config.string(), "-d", work().string()}, "", 0,
       "No newsgroup is routed in '" + config.string() + "': nothing to pull"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.said);
    write_file(config, test.config + kTestGateway);
    RunResult result = sandbox_.run(program_, {.arguments = test.arguments});
    EXPECT_EQ(result.status, test.status);
    EXPECT_NE(result.error_output.find(test.said), std::string::npos) << result.error_output;
  }
}

// With Confirm, a pull holds a stranger's articles as grp2lst does: one
// request, nothing to the list, and the group goes on past them; the
// operator's allow mails them in order.
TEST_F(PullTest, AStrangersArticlesAreHeldAndTheGroupGoesOn) {
  add_articles(1, 2);
  const std::string screening = "Confirm *\nConfirmAddress confirm@gw.example\n";
  Pull first = pull({"--once", "--start", "1"}, "", screening);
  EXPECT_EQ(first.status, 0) << first.error_output;
  std::string requests = fs::exists(work() / "mailed") ? read_file(work() / "mailed") : "";
  EXPECT_EQ(requests.find("tomatoes"), std::string::npos) << requests;
  EXPECT_NE(requests.find("<confirm."), std::string::npos) << requests;
  EXPECT_EQ(requests.find("<confirm."), requests.rfind("<confirm.")) << "one request";
  EXPECT_EQ(read_mark(), "2\n");
  EXPECT_EQ(first.progress,
            kGroup +
                ": 0 mailed, 0 already mailed, 2 held, 0 not mailed, 0 filed, 0 gone from "
                "the server; through at article 2 of 2\n");
  fs::remove(work() / "mailed");
  RunResult allowed = sandbox_.run(
      program_, {.arguments = {"allow", "-c", (sandbox_.root() / "grp2lst.cfg").string(), "-d",
                               work().string(), "gardening@lists.example.org", "ann@example.org"}});
  EXPECT_EQ(allowed.status, 0) << allowed.error_output;
  EXPECT_EQ(mailed(), (std::vector<int>{1, 2}));
}

}  // namespace
