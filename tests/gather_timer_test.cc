// The timer's run of lst2grp's waiter, as contrib/lst2grp-gather.service
// starts it: its arguments, standard input on /dev/null, in the directory
// that the mail server runs lst2grp in (the sandbox's work/ stands in for
// it). An article that a killed waiter left is posted once; a run while a
// waiter runs, or while nothing waits, ends at once, posts nothing and
// leaves the directory as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <sstream>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = LISTGATE_SOURCE_DIR;

// What a unit file sets for `key`, the last line of it; empty where none.
std::string unit_setting(const std::string& unit, const std::string& key) {
  std::istringstream lines(read_file(kSource + "/contrib/" + unit));
  std::string value;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + "=")) value = line.substr(key.size() + 1);
  }
  return value;
}

// The directory that README's mail alias runs lst2grp in.
std::string documented_directory() {
  const std::string readme = read_file(kSource + "/README.md");
  const std::string before = "\"|cd ", after = " && exec /usr/bin/lst2grp\"";
  std::size_t end = readme.find(after);
  std::size_t start = readme.rfind(before, end);
  if (end == std::string::npos || start == std::string::npos) return {};
  return readme.substr(start + before.size(), end - start - before.size());
}

// A message of the gardening list, and the article that lst2grp posts of it.
std::string message(const std::string& id) {
  return "List-Id: gardening <gardening.lists.example.org>\n"
         "From: Ann <ann@example.org>\n"
         "Message-ID: <" + id + "@example.org>\n"
         "Subject: Seeds\n\nWho has seeds?\n";
}
std::string article(const std::string& id) {
  return "Newsgroups: local.gardening\n"
         "List-Id: gardening <gardening.lists.example.org>\n"
         "From: Ann <ann@example.org>\n"
         "Message-ID: <" + id + "@example.org>\n"
         "Subject: Seeds\n"
         "X-Listgate: test.example mail-to-news\n"
         "\nWho has seeds?\n";
}

class GatherTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = sandbox_.install(LST2GRP_PATH, "lst2grp");
    sandbox_.install_recorder({"msg2echo"});
    configure("");
    // The service runs the package's lst2grp, whose copy here is the
    // sandbox's, where the mail server runs it.
    const std::string command = unit_setting("lst2grp-gather.service", "ExecStart");
    std::istringstream words(command);
    std::string program;
    words >> program;
    EXPECT_EQ(program, "/usr/bin/lst2grp") << command;
    for (std::string word; words >> word;) arguments_.push_back(word);
    EXPECT_EQ(unit_setting("lst2grp-gather.service", "WorkingDirectory"), documented_directory());
  }
  // No waiter outlives the sandbox.
  void TearDown() override { EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work())); }

  void configure(const std::string& more, int gather_seconds = test_gather_seconds()) {
    write_file(sandbox_.bin() / "lst2grp.cfg",
               "List <gardening.lists.example.org> List-Id: local.gardening\n"
               "Gather " + std::to_string(gather_seconds) + "\n" + kTestGateway + more);
  }
  // The service's one run.
  RunResult run_unit() {
    return sandbox_.run(program_, {.arguments = arguments_, .standard_input_file = "/dev/null"});
  }
  // A message whose article is set aside, and its waiter killed, as a
  // reboot would.
  void set_aside_without_waiter(const std::string& id) {
    ASSERT_EQ(sandbox_.run(program_, {.standard_input = message(id)}).status, 0);
    for (int waiter : gather_waiters(sandbox_.work())) ::kill(waiter, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return gather_waiters(sandbox_.work()).empty(); }));
    ASSERT_EQ(waiting(), 1u);
  }
  std::size_t waiting() const {
    std::size_t count = 0;
    fs::path folder = sandbox_.work() / "gather";
    if (!fs::is_directory(folder)) return 0;
    for (const std::string& name : list_directory(folder)) count += name.size() == 64;
    return count;
  }
  // The Message-IDs of the journal's lines of posts, in order.
  std::vector<std::string> posted() const {
    std::vector<std::string> ids;
    for (const std::string& line : journal_lines(sandbox_.work() / "journal")) {
      if (line.find(" outcome=posted ") == std::string::npos) continue;
      std::size_t id = line.find(" message-id=") + 12;
      ids.push_back(line.substr(id, line.find(' ', id) - id));
    }
    return ids;
  }

  Sandbox sandbox_;
  fs::path program_;
  std::vector<std::string> arguments_;
};

TEST_F(GatherTimer, WhatAKilledWaiterLeftIsPostedOnce) {
  // Run before the article's time, the service waits for it; after, it
  // posts it at once.
  for (bool due : {false, true}) {
    SCOPED_TRACE(due ? "its time past" : "its time to come");
    const std::string id = due ? "seeds" : "bulbs";
    fs::remove_all(sandbox_.work() / "journal");
    set_aside_without_waiter(id);
    if (due) {
      std::time_t start = std::time(nullptr);
      EXPECT_TRUE(wait_until([&] { return std::time(nullptr) > start + test_gather_seconds(); }));
    }
    RunResult run = run_unit();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error_output, "");
    Sandbox::HandOff hand_off = sandbox_.take_hand_off();
    EXPECT_EQ(hand_off.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
    EXPECT_EQ(hand_off.input, article(id));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(posted(), std::vector<std::string>{"<" + id + "@example.org>"});
    // A minute later, the next run has nothing to post.
    RunResult next = run_unit();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.error_output, "");
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    EXPECT_EQ(posted(), std::vector<std::string>{"<" + id + "@example.org>"});
  }
}

// While a waiter runs (here held in its post of one article, with another
// due behind it, and the spool file's lock) the service's run ends at once
// and leaves both to it.
TEST_F(GatherTimer, ARunWhileAWaiterRunsEndsAtOnceAndPostsNothing) {
  write_script(sandbox_.bin() / "held-post",
               "if [ ! -e ../held ]; then\n"
               "  : > ../held; i=0\n"
               "  while [ ! -e ../go-on ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
               "fi\n"
               "exec msg2echo \"$@\"\n");
  configure("Msg2Echo held-post\n");
  // The second run finds the waiter that the first started and leaves its
  // article to it.
  ASSERT_EQ(sandbox_.run(program_, {.standard_input = message("first")}).status, 0);
  ASSERT_EQ(sandbox_.run(program_, {.standard_input = message("second")}).status, 0);
  ASSERT_EQ(gather_waiters(sandbox_.work()).size(), 1u);
  ASSERT_TRUE(wait_until([&] { return fs::exists(sandbox_.root() / "held"); }));

  RunResult run = run_unit();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.error_output, "");
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
  EXPECT_EQ(waiting(), 2u);

  write_file(sandbox_.root() / "go-on", "");
  EXPECT_TRUE(wait_for_gather_waiters(sandbox_.work()));
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 2u);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(posted(), (std::vector<std::string>{"<first@example.org>", "<second@example.org>"}));
}

// Every minute on a site where nothing waits: no line, nothing posted,
// nothing made or removed.
TEST_F(GatherTimer, WhereNothingWaitsARunLeavesTheDirectoryAsItWas) {
  struct Case {
    std::string name;
    int gather_seconds;
    bool posted_before;
  };
  const Case cases[] = {
      {"Gather off, never on", 0, false},
      {"an article posted before", test_gather_seconds(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure("", c.gather_seconds);
    if (c.posted_before) {
      set_aside_without_waiter("seeds");
      ASSERT_EQ(run_unit().status, 0);
      sandbox_.take_hand_off();
    }
    const std::vector<std::string> before = list_directory(sandbox_.work());
    const std::vector<std::string> gather_before =
        fs::is_directory(sandbox_.work() / "gather") ? list_directory(sandbox_.work() / "gather")
                                                     : std::vector<std::string>{};
    RunResult run = run_unit();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error_output, "");
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    EXPECT_EQ(list_directory(sandbox_.work()), before);
    if (c.posted_before) {
      EXPECT_EQ(list_directory(sandbox_.work() / "gather"), gather_before);
    }
  }
}

}  // namespace
