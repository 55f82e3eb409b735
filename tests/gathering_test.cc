// One message sent to several gated lists: the copies that the lists deliver
// under its Message-ID within the wait become one article for all their
// groups. The first copy's run sets the article aside and ends at once; a
// waiter it starts posts it when its time comes. A copy that comes later, a
// waiter killed, waiters and runs at once and a post that fails lose
// nothing and post nothing twice.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kRoutes =
    "List <gardening.lists.example.org> List-Id: local.gardening\n"
    "List <birding.lists.example.org> List-Id: local.birding\n"
    "List <hiking.lists.example.org> List-Id: local.hiking\n" +
    kTestGateway;

// The copy of one message that the list `list` delivers: its List-Id, its
// subject tag and its footer. The message names the hiking list in Cc.
std::string copy_of(const std::string& list, const std::string& id = "<seeds@example.org>") {
  return "List-Id: " + list + " <" + list + ".lists.example.org>\n"
         "From: Ann <ann@example.org>\n"
         "To: gardening@lists.example.org, birding@lists.example.org\n"
         "Cc: hiking@lists.example.org\n"
         "Message-ID: " + id + "\n"
         "Subject: [" + list + "] Seeds\n"
         "\n"
         "Who has seeds?\n"
         "-- the " + list + " list\n";
}

// The article that lst2grp makes of copy_of(list), with `newsgroups`.
std::string article_of(const std::string& list, const std::string& newsgroups) {
  return "Newsgroups: " + newsgroups + "\n"
         "List-Id: " + list + " <" + list + ".lists.example.org>\n"
         "From: Ann <ann@example.org>\n"
         "Message-ID: <seeds@example.org>\n"
         "Subject: [" + list + "] Seeds\n"
         "X-Listgate: test.example mail-to-news\n"
         "\n"
         "Who has seeds?\n"
         "-- the " + list + " list\n";
}

// The name of the entry of `message_id` in the gathering folder: the
// SHA-256 digest of the Message-ID, in hexadecimal digits.
std::string entry_key(const std::string& message_id) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message_id.data()), message_id.size(), digest);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : digest) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 15];
  }
  return key;
}

// The names that a day's folder of posted entries has, yesterday's to
// tomorrow's (UTC): one of them is the gateway's today, whenever it runs.
std::vector<std::string> posted_days_around_now() {
  std::vector<std::string> names;
  for (std::time_t day : {std::time(nullptr) - 86400, std::time(nullptr),
                          std::time(nullptr) + 86400}) {
    char name[32];
    struct tm utc {};
    ::gmtime_r(&day, &utc);
    std::strftime(name, sizeof name, "posted-%Y%m%d", &utc);
    names.push_back(name);
  }
  return names;
}

class Gathering : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = sandbox_.install(LST2GRP_PATH, "lst2grp");
    sandbox_.install_recorder({"msg2echo"});
    configure("Gather " + std::to_string(test_gather_seconds()) + "\n");
  }
  // No waiter outlives the sandbox.
  void TearDown() override { EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work())); }
  void configure(const std::string& more) {
    write_file(sandbox_.bin() / "lst2grp.cfg", kRoutes + more);
  }
  RunResult run(const std::string& message) {
    return sandbox_.run(program_, {.standard_input = message});
  }
  // The waiter run by hand, as an administrator or a timer would.
  RunResult run_waiter() { return sandbox_.run(program_, {.arguments = {"--post-gathered"}}); }
  // Runs the first copy, whose run sets its article aside and ends at
  // once: nothing is posted yet, and a waiter is to post it.
  void set_aside_first(const std::string& message) {
    std::size_t before = waiting().size();
    RunResult first = run(message);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.error_output, "");
    EXPECT_EQ(waiting().size(), before + 1);
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    EXPECT_TRUE(journal().empty());
    // With "Gather 1" it may have posted (or failed) already.
    std::vector<int> waiters = gather_waiters(sandbox_.work());
    EXPECT_LE(waiters.size(), 1u);
    // It leads a session of its own, out of reach of the mail server's
    // kill of its command's process group.
    for (int waiter : waiters) EXPECT_EQ(::getsid(waiter), waiter);
  }
  // Kills every waiter, as a reboot would.
  void kill_waiters() {
    for (int waiter : gather_waiters(sandbox_.work())) ::kill(waiter, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return gather_waiters(sandbox_.work()).empty(); }));
  }
  // The entries waiting in the gathering folder.
  std::vector<std::string> waiting() const {
    fs::path folder = sandbox_.work() / "gather";
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const std::string& name : list_directory(folder)) {
      if (name.size() == 2 * SHA256_DIGEST_LENGTH) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> journal() const { return journal_lines(sandbox_.work() / "journal"); }
  // The journal's lines less their time, each cut before " size=" and
  // ending with their newsgroup and status.
  std::vector<std::string> journal_outline() const {
    std::vector<std::string> outline;
    for (const std::string& line : journal()) {
      std::string said = line.substr(line.find(" outcome=") + 1);
      said = said.substr(0, said.find(" size="));
      std::size_t group = line.find(" newsgroup=");
      said += line.substr(group, line.find(' ', group + 1) - group);
      std::size_t status = line.find(" status=");
      said += line.substr(status, line.find(' ', status + 1) - status);
      outline.push_back(said);
    }
    return outline;
  }

  Sandbox sandbox_;
  fs::path program_;
};

TEST_F(Gathering, CopiesWithinTheWaitBecomeOneArticleForEveryGroup) {
  // The copies come in another order than their routes stand.
  struct Case {
    std::string name;
    std::vector<std::string> lists;  // the first one's article waits
    std::string newsgroups;
  };
  const Case cases[] = {
      {"two lists", {"birding", "gardening"}, "local.gardening,local.birding"},
      {"three lists", {"hiking", "gardening", "birding"},
       "local.gardening,local.birding,local.hiking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_aside_first(copy_of(c.lists[0]));
    std::vector<std::string> expected_journal;
    for (std::size_t i = 1; i < c.lists.size(); ++i) {
      RunResult joined = run(copy_of(c.lists[i]));
      EXPECT_EQ(joined.status, 0);
      EXPECT_TRUE(joined.error_output.starts_with("Set aside: gathered into the article for "))
          << joined.error_output;
      expected_journal.push_back("outcome=gathered message-id=<seeds@example.org> newsgroup=local." +
                                 c.lists[i] + " status=0");
    }
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    // The one waiter that the first run started posts it once its time comes.
    EXPECT_EQ(gather_waiters(sandbox_.work()).size(), 1u);
    EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
    Sandbox::HandOff hand_off = sandbox_.take_hand_off();
    EXPECT_EQ(hand_off.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
    // The first copy's text, its footer and tag, in every group, and the Cc
    // naming the hiking list puts nothing into its group.
    EXPECT_EQ(hand_off.input, article_of(c.lists[0], c.newsgroups));
    expected_journal.push_back("outcome=posted message-id=<seeds@example.org> newsgroup=" +
                               c.newsgroups + " status=0");
    EXPECT_EQ(journal_outline(), expected_journal);
    EXPECT_EQ(waiting(), std::vector<std::string>{});
    EXPECT_EQ(left_in_work(sandbox_.work()), std::vector<std::string>{"gather"});
    fs::remove_all(sandbox_.work() / "journal");
    fs::remove_all(sandbox_.work() / "gather");
  }
}

TEST_F(Gathering, ACopyAfterThePostIsPostedAsItIsAndSaysItCameTooLate) {
  set_aside_first(copy_of("birding"));
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  EXPECT_EQ(sandbox_.take_hand_off().input, article_of("birding", "local.birding"));

  // The posting command says the server had the article already, as
  // lst2grp-post does.
  write_script(sandbox_.bin() / "say-duplicate",
               "msg2echo \"$@\" && printf '%s\\n' 'duplicate 435 Duplicate' >&$LISTGATE_OUTCOME_FD\n");
  configure("Gather " + std::to_string(test_gather_seconds()) + "\nMsg2Echo say-duplicate\n");
  RunResult late = run(copy_of("gardening"));
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.error_output,
            "Handing off: too late to be gathered: the article of this Message-ID went to "
            "local.birding, not to local.gardening\n");
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
  EXPECT_EQ(hand_off.input, article_of("gardening", "local.gardening"));
  // The list's copy again: its group had the article, and it goes as any
  // repeat, which the server had already.
  EXPECT_EQ(run(copy_of("birding")).error_output, "");
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=posted message-id=<seeds@example.org> newsgroup=local.birding status=0",
                "outcome=too-late message-id=<seeds@example.org> newsgroup=local.gardening status=0",
                "outcome=duplicate message-id=<seeds@example.org> newsgroup=local.birding status=0"}));
  EXPECT_NE(journal().at(1).find(" reason=too late to be gathered: the article of this "
                                 "Message-ID went to local.birding, not to local.gardening"),
            std::string::npos);
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  EXPECT_TRUE(gather_waiters(sandbox_.work()).empty());
}

// The wall clock's time now, in seconds since 1970 and their fraction.
double clock_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until the wall clock stands at `at` seconds (since 1970).
void wait_for_clock(double at) {
  EXPECT_TRUE(wait_until([&] { return clock_now() >= at; }));
}

// The window runs from the moment the first copy came, not from the second
// in which it came: a copy late in the window, past a second's boundary
// that the first copy's second ends with, still joins it.
TEST_F(Gathering, ACopyLateInTheWindowPastASecondsBoundaryJoinsTheArticle) {
  const int window = test_gather_seconds();
  // The first copy late in its second, the second copy half a second before
  // the window ends: a window of whole seconds ends a quarter of a second
  // or more before it comes.
  double start = clock_now();
  for (int tries = 0; tries < 5 && (tries == 0 || start - std::floor(start) >= 0.8); ++tries) {
    wait_for_clock(std::floor(start) + 1.75);
    start = clock_now();
  }
  ASSERT_LT(start - std::floor(start), 0.8);
  set_aside_first(copy_of("birding"));
  wait_for_clock(start + window - 0.5);
  RunResult joined = run(copy_of("gardening"));
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(joined.error_output.substr(0, joined.error_output.find(", to be posted at ")),
            "Set aside: gathered into the article for local.gardening,local.birding");
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
  EXPECT_EQ(hand_off.input, article_of("birding", "local.gardening,local.birding"));
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=gathered message-id=<seeds@example.org> newsgroup=local.gardening status=0",
                "outcome=posted message-id=<seeds@example.org> newsgroup=local.gardening,local.birding "
                "status=0"}));
}

// An entry that an earlier lst2grp left, its time in whole seconds, is
// still one: a copy joins it, and it is posted, once, when its time comes.
TEST_F(Gathering, AnEntryAnEarlierLst2grpLeftIsJoinedAndPostedInItsTime) {
  const std::string id = "<earlier@example.org>";
  const std::string article = "Newsgroups: local.hiking\nMessage-ID: " + id + "\n\nbody\n";
  const long long due = static_cast<long long>(std::ceil(clock_now())) + 1;
  fs::path entry = sandbox_.work() / "gather" / entry_key(id);
  fs::create_directories(entry);
  write_file(entry / "article", article);
  write_file(entry / "entry", "Message-ID: " + id + "\nDue: " + std::to_string(due) +
                                  "\nNewsgroups-Line: 0 25\nGroup: local.hiking\n");
  RunResult joined = run(copy_of("gardening", id));
  EXPECT_EQ(joined.status, 0);
  EXPECT_TRUE(joined.error_output.starts_with(
      "Set aside: gathered into the article for local.gardening,local.hiking, to be posted at "))
      << joined.error_output;
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  EXPECT_GE(clock_now(), static_cast<double>(due));
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
  EXPECT_EQ(hand_off.input, "Newsgroups: local.gardening,local.hiking\nMessage-ID: " + id +
                                "\n\nbody\n");
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=gathered message-id=" + id + " newsgroup=local.gardening status=0",
                "outcome=posted message-id=" + id + " newsgroup=local.gardening,local.hiking "
                "status=0"}));
}

// Waits until the entries waiting are due.
void wait_until_due() {
  std::time_t start = std::time(nullptr);
  EXPECT_TRUE(wait_until([&] { return std::time(nullptr) > start + test_gather_seconds(); }));
}

// A waiter killed (or a host restarted) loses no article: a copy that
// joins it, any later run, or the waiter run by hand posts it, once.
TEST_F(Gathering, WhatAKilledWaiterLeftIsPostedOnce) {
  const std::string posted_both =
      "outcome=posted message-id=<seeds@example.org> newsgroup=local.gardening,local.birding "
      "status=0";
  const std::string gathered =
      "outcome=gathered message-id=<seeds@example.org> newsgroup=local.gardening status=0";
  set_aside_first(copy_of("birding"));
  kill_waiters();
  // A copy still joins it, and starts the waiter again, which posts it once
  // due (or, on a machine so slow that it is due already, posts it itself).
  EXPECT_EQ(run(copy_of("gardening")).status, 0);
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands.size(), 1u);
  EXPECT_EQ(hand_off.input, article_of("birding", "local.gardening,local.birding"));
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  EXPECT_EQ(journal_outline(), (std::vector<std::string>{gathered, posted_both}));

  // The waiter run by hand: it waits for the article's time, posts it and
  // ends; run again, it finds nothing to post.
  fs::remove_all(sandbox_.work() / "journal");
  fs::remove_all(sandbox_.work() / "gather");
  set_aside_first(copy_of("birding"));
  kill_waiters();
  RunResult by_hand = run_waiter();
  EXPECT_EQ(by_hand.status, 0);
  EXPECT_EQ(by_hand.error_output, "");
  EXPECT_EQ(sandbox_.take_hand_off().input, article_of("birding", "local.birding"));
  EXPECT_EQ(run_waiter().status, 0);
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=posted message-id=<seeds@example.org> newsgroup=local.birding status=0"}));

  // Or any later run posts it once it is due, before its own message.
  fs::remove_all(sandbox_.work() / "journal");
  set_aside_first(copy_of("hiking", "<trail@example.org>"));
  kill_waiters();
  wait_until_due();
  configure("");
  RunResult other = run(copy_of("gardening", "<other@example.org>"));
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 2u);
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=posted message-id=<other@example.org> newsgroup=local.gardening status=0",
                "outcome=posted message-id=<trail@example.org> newsgroup=local.hiking status=0"}));
}

// The waiter killed while its posting command runs: the article still
// waits, and the next waiter posts it; the command's one whole run is the
// second's.
TEST_F(Gathering, AWaiterKilledWhilePostingLeavesTheArticleWaiting) {
  write_script(sandbox_.bin() / "slow-post",
               "if [ ! -e ../slow-once ]; then : > ../slow-once; sleep 30; fi; msg2echo \"$@\"\n");
  configure("Gather 1\nMsg2Echo slow-post\n");
  set_aside_first(copy_of("birding"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(sandbox_.root() / "slow-once"); }));
  // The waiter leads its own session: its command goes with its group.
  for (int waiter : gather_waiters(sandbox_.work())) ::kill(-waiter, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return gather_waiters(sandbox_.work()).empty(); }));
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
  EXPECT_EQ(waiting().size(), 1u);
  RunResult again = run_waiter();
  EXPECT_EQ(again.status, 0);
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands.size(), 1u);
  EXPECT_EQ(hand_off.input, article_of("birding", "local.birding"));
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=posted message-id=<seeds@example.org> newsgroup=local.birding status=0"}));
}

// Waiters and runs that come at once post each article once: they take
// turns under the spool file's lock, and each reads the entry again there.
TEST_F(Gathering, WaitersAndRunsAtOnceEachArticleIsPostedOnce) {
  configure("Gather 1\n");
  const std::vector<std::string> ids = {"<a@example.org>", "<b@example.org>", "<c@example.org>",
                                        "<d@example.org>", "<e@example.org>", "<f@example.org>"};
  for (const std::string& id : ids) {
    RunResult run_of_copy = run(copy_of("birding", id));
    EXPECT_EQ(run_of_copy.status, 0);
  }
  // At most one waiter waits for all of them (it may have posted some).
  EXPECT_LE(gather_waiters(sandbox_.work()).size(), 1u);
  wait_until_due();
  // Two more waiters and a run of other copies, all at once, with the first.
  std::vector<Sandbox::Started> started;
  for (int i = 0; i < 2; ++i) {
    started.push_back(sandbox_.start(program_, {.arguments = {"--post-gathered"}}));
  }
  started.push_back(sandbox_.start(program_, {.standard_input = copy_of("gardening", ids[0])}));
  for (Sandbox::Started& one : started) EXPECT_EQ(sandbox_.finish(one).status, 0);
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), ids.size() + 1);  // the late copy's too
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  std::vector<std::string> posted;
  for (const std::string& line : journal_outline()) {
    if (line.starts_with("outcome=posted ")) posted.push_back(line.substr(0, line.find(" newsgroup=")));
  }
  std::sort(posted.begin(), posted.end());
  std::vector<std::string> expected;
  for (const std::string& id : ids) expected.push_back("outcome=posted message-id=" + id);
  EXPECT_EQ(posted, expected);
}

TEST_F(Gathering, AnArticleWhosePostFailedWaitsForTheNextTry) {
  configure("Gather 1\n");
  sandbox_.set_recorder_status(75);
  set_aside_first(copy_of("birding"));
  // The waiter tries it once, and leaves it to the next run.
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
  EXPECT_EQ(waiting().size(), 1u);

  sandbox_.set_recorder_status(0);
  RunResult retried = run(copy_of("birding"));
  EXPECT_EQ(retried.status, 0);
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands.size(), 1u);
  EXPECT_EQ(hand_off.input, article_of("birding", "local.birding"));
  EXPECT_EQ(waiting(), std::vector<std::string>{});
  EXPECT_EQ(journal_outline(),
            (std::vector<std::string>{
                "outcome=failed message-id=<seeds@example.org> newsgroup=local.birding status=75",
                "outcome=gathered message-id=<seeds@example.org> newsgroup=local.birding status=0",
                "outcome=posted message-id=<seeds@example.org> newsgroup=local.birding status=0"}));
}

TEST_F(Gathering, WithoutTheKeyEachCopyIsPostedAtOnce) {
  for (std::string setting : {"", "Gather 0\n"}) {
    configure(setting);
    EXPECT_EQ(run(copy_of("birding")).status, 0);
    EXPECT_EQ(run(copy_of("gardening")).status, 0);
    EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 2u);
    EXPECT_EQ(left_in_work(sandbox_.work()), std::vector<std::string>{});
  }
  // A wait that is no count of seconds, or too long, keeps every message.
  for (std::string value : {"301", "-1", "5s", "1000"}) {
    SCOPED_TRACE(value);
    configure("Gather " + value + "\n");
    RunResult kept = run(copy_of("birding"));
    EXPECT_EQ(kept.status, 75);
    EXPECT_NE(kept.error_output.find(": line 5: '" + value +
                                     "' is no count of seconds from 0 to 300\n"),
              std::string::npos)
        << kept.error_output;
  }
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
}

// An article whose entry cannot be set aside as posted is not posted: each
// run of its copies keeps the message (75) and says why, none hands it off,
// and once the cause is mended it is posted once.
TEST_F(Gathering, AnArticleThatCannotBeSetAsideAsPostedIsNeverPostedTwice) {
  configure("Gather 1\n");
  fs::create_directories(sandbox_.work() / "gather");
  for (const std::string& day : posted_days_around_now()) {
    write_file(sandbox_.work() / "gather" / day, "a file where the day's folder belongs\n");
  }
  // The waiter cannot ready its post, and posts nothing.
  set_aside_first(copy_of("birding"));
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  EXPECT_EQ(sandbox_.take_hand_off().commands, std::vector<std::string>{});
  for (int run_number = 2; run_number <= 3; ++run_number) {
    SCOPED_TRACE(run_number);
    RunResult kept = run(copy_of("birding"));
    EXPECT_EQ(kept.status, 75);
    // The later runs' copies join the entry first.
    EXPECT_TRUE(kept.error_output.ends_with("': it is a regular file, not a directory\n"))
        << kept.error_output;
    EXPECT_NE(kept.error_output.find("Couldn't make 'gather/posted-"), std::string::npos)
        << kept.error_output;
    EXPECT_EQ(sandbox_.take_hand_off().commands, std::vector<std::string>{});
    EXPECT_EQ(waiting().size(), 1u);
  }
  for (const std::string& day : posted_days_around_now()) {
    fs::remove(sandbox_.work() / "gather" / day);
  }
  EXPECT_EQ(run(copy_of("birding")).status, 0);
  Sandbox::HandOff hand_off = sandbox_.take_hand_off();
  EXPECT_EQ(hand_off.commands.size(), 1u);
  EXPECT_EQ(hand_off.input, article_of("birding", "local.birding"));
  EXPECT_EQ(waiting(), std::vector<std::string>{});
}

// An entry read back from the gathering folder is posted only as lst2grp
// writes one: for the Message-ID of its name, to groups that a route could
// name. A run of any message posts an entry whose time has come.
TEST_F(Gathering, AnEntryIsPostedOnlyToGroupsThatARouteCouldName) {
  const std::string id = "<planted@example.org>";
  const std::string article = "Newsgroups: local.hiking\nMessage-ID: " + id + "\n\nbody\n";
  struct Case {
    std::string name;
    std::string key;    // the entry's name
    std::string group;  // its Group line's value
    bool posted;
  };
  const Case cases[] = {
      {"a group that a route could name", entry_key(id), "local.hiking", true},
      {"a control group", entry_key(id), "control.cancel", false},
      {"groups with a comma", entry_key(id), "local.hiking,control.cancel", false},
      {"a CR", entry_key(id), "local.hiking\r", false},
      {"under another Message-ID's name", entry_key("<other@example.org>"), "local.hiking", false},
  };
  configure("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path entry = sandbox_.work() / "gather" / c.key;
    fs::create_directories(entry);
    write_file(entry / "article", article);
    write_file(entry / "entry", "Message-ID: " + id + "\nDue: 1000\nNewsgroups-Line: 0 25\n"
                                "Group: " + c.group + "\n");
    RunResult result = run(copy_of("gardening", "<own@example.org>"));
    EXPECT_EQ(result.status, 0) << result.error_output;
    Sandbox::HandOff hand_off = sandbox_.take_hand_off();
    EXPECT_EQ(hand_off.commands.size(), c.posted ? 2u : 1u);
    if (c.posted) {
      EXPECT_EQ(hand_off.input, article);
    } else {
      EXPECT_EQ(hand_off.input.find(id), std::string::npos) << hand_off.input;
    }
    fs::remove_all(sandbox_.work() / "gather");
  }
}

}  // namespace

namespace {

// What another hand put at an entry, beside the first copy's article.
enum class Planted { kFifo, kLink, kFolder, kDue };

void plant_entry(const fs::path& entry, const std::string& id, Planted planted,
                 const std::string& due) {
  fs::create_directories(entry);
  write_file(entry / "article", article_of("gardening", "local.gardening"));
  switch (planted) {
    case Planted::kFifo:
      ASSERT_EQ(::mkfifo((entry / "entry").c_str(), 0600), 0);
      break;
    case Planted::kLink:
      fs::create_symlink("article", entry / "entry");
      break;
    case Planted::kFolder:
      fs::create_directory(entry / "entry");
      break;
    case Planted::kDue:
      write_file(entry / "entry", "Message-ID: " + id + "\nDue: " + due +
                                      "\nNewsgroups-Line: 0 28\nGroup: local.gardening\n");
      break;
  }
}

// The lines of `text`, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct PlantedCase {
  std::string name;
  Planted planted;
  std::string due;
  std::string said;  // what keeps it from being an entry
};

const std::string kNotOurs = "is not one that lst2grp wrote";

const PlantedCase kPlantedCases[] = {
    {"a FIFO", Planted::kFifo, "", "cannot be read (it is a FIFO, not a regular file)"},
    {"a symbolic link", Planted::kLink, "",
     "cannot be read (it is a symbolic link, which is not followed)"},
    {"a directory", Planted::kFolder, "", "cannot be read (it is a directory, not a regular file)"},
    {"Due 0", Planted::kDue, "0", kNotOurs},
    {"Due -5", Planted::kDue, "-5", kNotOurs},
    {"Due of 20 digits", Planted::kDue, "12345678901234567890", kNotOurs},
    {"Due .9999", Planted::kDue, ".9999", kNotOurs},
    {"Due with a trailing blank", Planted::kDue, "1798884000 ", kNotOurs},
    {"Due with a bare point", Planted::kDue, "1798884000.", kNotOurs},
    {"Due .5", Planted::kDue, ".5", kNotOurs},
    {"Due 5x", Planted::kDue, "5x", kNotOurs},
    {"Due +5", Planted::kDue, "+5", kNotOurs},
};

}  // namespace

namespace {

// An entry that cannot be read, or is none that lst2grp writes, is said to
// be so: a copy of its Message-ID is posted alone and says that, and what
// stands there is left as it is.
TEST_F(Gathering, ACopyBesideAGarbledEntryIsPostedAloneAndSaysWhy) {
  const std::string id = "<seeds@example.org>";
  const fs::path entry = sandbox_.work() / "gather" / entry_key(id);
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(c.name);
    plant_entry(entry, id, c.planted, c.due);
    const std::string said = "not gathered: the entry of this Message-ID, 'gather/" +
                             entry_key(id) + "/entry' " + c.said + "; this copy is posted alone";
    RunResult copy = run(copy_of("birding"));
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.error_output, "Handing off: " + said + "\n");
    Sandbox::HandOff hand_off = sandbox_.take_hand_off();
    EXPECT_EQ(hand_off.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
    EXPECT_EQ(hand_off.input, article_of("birding", "local.birding"));
    EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
    EXPECT_EQ(journal_outline(),
              std::vector<std::string>{
                  "outcome=posted message-id=<seeds@example.org> newsgroup=local.birding status=0"});
    EXPECT_NE(journal().at(0).find(" reason=" + said), std::string::npos) << journal().at(0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry / "entry")));
    fs::remove_all(sandbox_.work() / "journal");
    fs::remove_all(sandbox_.work() / "gather");
  }
}

// The waiter says, a line each run, what stands at an entry's name and is
// none; it posts nothing of it, follows no link, waits on no FIFO, and
// leaves it for an administrator to look at. An entry beside them is posted.
TEST_F(Gathering, TheWaiterSaysOfEachGarbledEntryAndLeavesIt) {
  std::vector<std::string> expected;
  std::size_t number = 0;
  for (const PlantedCase& c : kPlantedCases) {
    const std::string id = "<planted" + std::to_string(++number) + "@example.org>";
    plant_entry(sandbox_.work() / "gather" / entry_key(id), id, c.planted, c.due);
    expected.push_back("Not posted: the entry 'gather/" + entry_key(id) + "/entry' " + c.said +
                       "; it is left where it stands");
  }
  std::sort(expected.begin(), expected.end());
  const std::string id = "<due@example.org>";
  const fs::path due = sandbox_.work() / "gather" / entry_key(id);
  fs::create_directories(due);
  write_file(due / "article", "Newsgroups: local.hiking\nMessage-ID: " + id + "\n\nbody\n");
  write_file(due / "entry", "Message-ID: " + id +
                                "\nDue: 1000\nNewsgroups-Line: 0 25\nGroup: local.hiking\n");
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    RunResult waited = run_waiter();
    EXPECT_EQ(waited.status, 0);
    std::vector<std::string> lines = lines_of(waited.error_output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    Sandbox::HandOff hand_off = sandbox_.take_hand_off();
    EXPECT_EQ(hand_off.commands.size(), run_number == 1 ? 1u : 0u);
    EXPECT_EQ(hand_off.input.find("local.gardening"), std::string::npos) << hand_off.input;
    EXPECT_EQ(waiting().size(), std::size(kPlantedCases));
  }
  EXPECT_EQ(journal_outline(),
            std::vector<std::string>{"outcome=posted message-id=" + id +
                                     " newsgroup=local.hiking status=0"});
}

}  // namespace
