// Many runs of each gateway started at once in one directory, each with a
// message of its own and its own route: every message is handed off exactly
// once, whole, with its own routing; none is lost or mixed with another. Some
// runs are killed in the middle of their hand-off, as a mail server's time-out
// kills them, with their whole process group: their hand-off is stopped too,
// and delivers nothing, and the others go on as before.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 200;
constexpr int kRounds = 10;

std::string number(int i) { return zero_padded(i, 3); }

// Run i is killed in its hand-off; the first header line that its hand-off
// gets says so.
bool is_victim(int i) { return i % 20 == 7; }
std::string run_line(int i) {
  return "X-Run: " + std::string(is_victim(i) ? "victim " : "") + number(i) + "\n";
}

// Lines that name their message, so that a line of another shows.
std::string body(int i) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += "message " + number(i) + " line " + std::to_string(line) +
            std::string(static_cast<std::size_t>(line * 3), '.') + "\n";
  }
  return text;
}

struct LoadCase {
  std::string name;
  std::string program;
  std::string (*config)();           // kRuns routes and the keeping command
  std::string (*message)(int i);     // the message of run i
  std::string (*handed_off)(int i);  // its command arguments, a line end and its mail or article
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

const LoadCase kCases[] = {
    {"lst2grp", LST2GRP_PATH,
     [] {
       std::string config = "ClearSubject Yes\nMsg2Echo keep\n" + kTestGateway;
       for (int i = 0; i < kRuns; ++i) {
         config += "List list-" + number(i) + "@ To: group." + number(i) + "\n";
       }
       return config;
     },
     [](int i) {
       return "From owner-" + number(i) + " Mon Dec 21 10:00:00 2026\n" + run_line(i) +
              "Received: by x\nTo: list-" + number(i) + "@lists.example.org\nSubject: [list-" +
              number(i) + "] subject " + number(i) + "\nMessage-ID: <" + number(i) + "@x>\n\n" +
              body(i);
     },
     [](int i) {
       return "-r\n" + run_line(i) + "Newsgroups: group." + number(i) + "\nSubject: subject " +
              number(i) + "\nMessage-ID: <" + number(i) + "@x>\n" +
              "X-Listgate: test.example mail-to-news\n\n" + body(i);
     }},
    {"grp2lst", GRP2LST_PATH,
     [] {
       std::string config = "RMail keep\n" + kTestGateway;
       for (int i = 0; i < kRuns; ++i) {
         config += "List group." + number(i) + " list-" + number(i) + "@lists.example.org\n";
       }
       return config;
     },
     [](int i) {
       return run_line(i) + "Path: news!x\nNewsgroups: group." + number(i) + "\nSubject: subject " +
              number(i) + "\n\n" + body(i);
     },
     [](int i) {
       return "list-" + number(i) + "@lists.example.org\n" + run_line(i) +
              "Subject: subject " + number(i) + "\nX-Listgate: test.example news-to-mail\n\n" +
              body(i);
     }},
};

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, EveryMessageIsHandedOffOnceWholeWithItsOwnRoute) {
  const LoadCase& c = GetParam();
  Sandbox sandbox;
  fs::path program = sandbox.install(c.program, c.name);
  write_file(sandbox.bin() / (c.name + ".cfg"), c.config());
  // Each hand-off goes to a file of its own, so that two of one message, or
  // one that took another's place, would both be seen. A victim's says that
  // it has begun (its number, and the process to watch) and waits to be
  // killed before it reads on.
  const fs::path kept = sandbox.root() / "kept";
  const fs::path begun = sandbox.root() / "begun";
  fs::create_directory(kept);
  fs::create_directory(begun);
  write_script(sandbox.bin() / "keep",
               "IFS= read -r first < /proc/$$/fd/0\n"
               "victim=${first#X-Run: victim }\n"
               "if [ \"$victim\" != \"$first\" ]; then\n"
               "  echo $$ > '" + begun.string() + "/.new.'$$ && mv '" + begun.string() +
                   "/.new.'$$ '" + begun.string() + "/'$victim\n"
               "  sleep 30\n"
               "fi\n"
               "kept=$(mktemp '" + kept.string() + "/XXXXXXXX') || exit 1\n"
               "{ printf '%s\\n' \"$*\"; cat; } > \"$kept\"\n");
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) {
    if (!is_victim(i)) expected.push_back(c.handed_off(i));
  }
  std::sort(expected.begin(), expected.end());
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Sandbox::Started> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(sandbox.start(program, {.arguments = {}, .standard_input = c.message(i)}));
    }
    // Each victim is killed as soon as its hand-off has begun.
    std::map<int, int> hand_offs;  // victim -> its hand-off's process
    for (auto until = deadline(); hand_offs.size() < kRuns / 20;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "hand-offs begun: " << hand_offs.size();
      for (const std::string& name : list_directory(begun)) {
        if (name.starts_with(".")) continue;
        int victim = std::stoi(name);
        if (hand_offs.count(victim) == 0) {
          hand_offs[victim] = std::stoi(read_file(begun / name));
          ASSERT_EQ(::kill(-runs[static_cast<std::size_t>(victim)].process, SIGKILL), 0);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < kRuns; ++i) {
      RunResult result = sandbox.finish(runs[static_cast<std::size_t>(i)]);
      EXPECT_EQ(result.status, is_victim(i) ? 128 + SIGKILL : 0) << result.error_output;
      EXPECT_EQ(result.error_output, "");
    }
    for (auto until = deadline(); const auto& [victim, process] : hand_offs) {
      while (!has_ended(process)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << "hand-off of " << victim << " runs on";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    for (const std::string& name : list_directory(begun)) fs::remove(begun / name);
    std::vector<std::string> handed_off;
    for (const std::string& name : list_directory(kept)) {
      handed_off.push_back(read_file(kept / name));
      fs::remove(kept / name);
    }
    std::sort(handed_off.begin(), handed_off.end());
    ASSERT_EQ(handed_off.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(handed_off[i], expected[i]);
    // A killed run leaves its spool file, which the next run replaces.
    std::vector<std::string> left = left_in_work(sandbox.work());
    ASSERT_TRUE(left.empty() || left == std::vector<std::string>{c.name + ".tmp"});
    // The journal has a whole line for each message handed off, none lost,
    // torn or twice, and none for a killed run.
    std::string journal;
    for (const std::string& day : journal_days(sandbox.work() / "journal")) {
      journal += read_file(sandbox.work() / "journal" / day);
    }
    auto is_whole = [](const std::string& line) {
      return line.starts_with("time=") && line.ends_with(" handoff=exited-0 status=0") &&
             (line.find(" outcome=posted message-id=") == 25 ||
              line.find(" outcome=mailed message-id=") == 25);
    };
    std::size_t lines = 0;
    std::map<std::string, std::size_t> ids;
    for (std::size_t start = 0, end; (end = journal.find('\n', start)) != std::string::npos;
         start = end + 1, ++lines) {
      std::string line = journal.substr(start, end - start);
      ASSERT_TRUE(is_whole(line)) << line;
      std::size_t id = line.find(" message-id=") + 12;
      ++ids[line.substr(id, line.find(' ', id) - id)];
    }
    const auto rounds = static_cast<std::size_t>(round + 1);
    ASSERT_TRUE(journal.ends_with('\n'));
    ASSERT_EQ(lines, rounds * expected.size());
    for (const auto& [id, count] : ids) {
      if (id == "none") continue;
      ASSERT_EQ(count, rounds) << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothGateways, Load, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
