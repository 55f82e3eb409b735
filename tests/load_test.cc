// Many runs of each gateway started at once in one directory, each with a
// message of its own and its own route: every message is handed off exactly
// once, whole, with its own routing; none is lost or mixed with another.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 200;
constexpr int kRounds = 10;

std::string number(int i) { return zero_padded(i, 3); }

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
       std::string config = "ClearSubject Yes\nMsg2Echo keep\n";
       for (int i = 0; i < kRuns; ++i) {
         config += "List list-" + number(i) + "@ To: group." + number(i) + "\n";
       }
       return config;
     },
     [](int i) {
       return "From owner-" + number(i) + " Mon Dec 21 10:00:00 2026\nReceived: by x\nTo: list-" +
              number(i) + "@lists.example.org\nSubject: [list-" + number(i) + "] subject " +
              number(i) + "\n\n" + body(i);
     },
     [](int i) {
       return "-r\nNewsgroups: group." + number(i) + "\nSubject: subject " + number(i) + "\n\n" +
              body(i);
     }},
    {"grp2lst", GRP2LST_PATH,
     [] {
       std::string config = "RMail keep\n";
       for (int i = 0; i < kRuns; ++i) {
         config += "List group." + number(i) + " list-" + number(i) + "@lists.example.org\n";
       }
       return config;
     },
     [](int i) {
       return "Path: news!x\nNewsgroups: group." + number(i) + "\nSubject: subject " + number(i) +
              "\n\n" + body(i);
     },
     [](int i) {
       return "list-" + number(i) + "@lists.example.org\nPath: news!x\nSubject: subject " +
              number(i) + "\n\n" + body(i);
     }},
};

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, EveryMessageIsHandedOffOnceWholeWithItsOwnRoute) {
  const LoadCase& c = GetParam();
  Sandbox sandbox;
  fs::path program = sandbox.install(c.program, c.name);
  write_file(sandbox.bin() / (c.name + ".cfg"), c.config());
  // Each hand-off goes to a file of its own, so that two of one message, or
  // one that took another's place, would both be seen.
  const fs::path kept = sandbox.root() / "kept";
  fs::create_directory(kept);
  write_script(sandbox.bin() / "keep", "kept=$(mktemp '" + kept.string() +
                                           "/XXXXXXXX') || exit 1\n"
                                           "{ printf '%s\\n' \"$*\"; cat; } > \"$kept\"\n");
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back(c.handed_off(i));
  std::sort(expected.begin(), expected.end());

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Sandbox::Started> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(sandbox.start(program, {.arguments = {}, .standard_input = c.message(i)}, i));
    }
    for (Sandbox::Started& run : runs) {
      RunResult result = Sandbox::finish(run);
      EXPECT_EQ(result.status, 0) << result.error_output;
      EXPECT_EQ(result.error_output, "");
    }
    std::vector<std::string> handed_off;
    for (const std::string& name : list_directory(kept)) {
      handed_off.push_back(read_file(kept / name));
      fs::remove(kept / name);
    }
    std::sort(handed_off.begin(), handed_off.end());
    ASSERT_EQ(handed_off.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(handed_off[i], expected[i]);
    ASSERT_TRUE(list_directory(sandbox.work()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BothGateways, Load, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
