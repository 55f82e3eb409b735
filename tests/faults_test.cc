// Both gateways when the system fails them: a full disk, a spool file that
// cannot be made, a hand-off that fails, an input that cannot be read. The
// message is then never reported as passed on: status 75, one line on
// standard error, no spool file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

struct GatewayCase {
  std::string name;
  std::string program;
  std::string config;        // routes the message below
  std::string headers;       // of the message
  std::string kept_headers;  // what the hand-off gets of them
};

std::ostream& operator<<(std::ostream& out, const GatewayCase& gateway) {
  return out << gateway.name;
}

const GatewayCase kGateways[] = {
    {"lst2grp", LST2GRP_PATH, "List gardening To: local.gardening\n" + kTestGateway,
     "From someone Mon Dec 21 10:00:00 2026\nTo: gardening@example.org\nSubject: s\n"
     "Message-ID: <f@example.org>\n\n",
     "Newsgroups: local.gardening\nSubject: s\nMessage-ID: <f@example.org>\n"
     "X-Listgate: test.example mail-to-news\n\n"},
    {"grp2lst", GRP2LST_PATH, "List alpha.beta alpha@lists.example.org\n" + kTestGateway,
     "Path: news!x\nNewsgroups: alpha.beta\nSubject: s\n\n",
     "Subject: s\nX-Listgate: test.example news-to-mail\n\n"},
};

// The spool file is written in blocks of 256 KiB.
constexpr long kBlock = 256 * 1024;

// At least `size` bytes in lines of many lengths.
std::string long_body(std::size_t size = 600 * 1024) {
  std::string body;
  for (int line = 0; body.size() < size; ++line) {
    body += std::to_string(line) + std::string(static_cast<std::size_t>(line % 300), 'b') + "\n";
  }
  return body;
}

class Faults : public ::testing::TestWithParam<GatewayCase> {
 protected:
  void SetUp() override {
    program_ = sandbox_.install(GetParam().program, GetParam().name);
    write_file(sandbox_.bin() / (GetParam().name + ".cfg"), GetParam().config);
    sandbox_.install_recorder({"msg2echo", "rmail"});
  }

  std::string spool_name() const { return GetParam().name + ".tmp"; }
  RunResult run(const RunOptions& options) const { return sandbox_.run(program_, options); }
  RunResult run_message(const std::string& message) const {
    return run({.arguments = {}, .standard_input = message});
  }

  // The run failed and said so; nothing was handed off or left behind.
  void expect_kept(const RunResult& result, const std::string& error_line) const {
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error_output, error_line);
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    EXPECT_TRUE(left_in_work(sandbox_.work()).empty());
  }

  Sandbox sandbox_;
  fs::path program_;
};

TEST_P(Faults, FullDiskIsReportedAtEveryPointOfTheSpoolFile) {
  const std::string body = long_body();
  const std::string message = GetParam().headers + body;
  const std::string article = GetParam().kept_headers + body;
  const long size = static_cast<long>(article.size());
  const fs::path message_file = sandbox_.root() / "message";
  write_file(message_file, message);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named file" : "standard input");
    auto with_limit = [&](long limit) -> RunOptions {
      if (named) return {.arguments = {message_file.string()}, .file_size_limit = limit};
      return {.standard_input = message, .file_size_limit = limit};
    };
    // Nothing, one byte, inside the first line, at and around a block's end,
    // one byte short of the whole.
    for (long limit : {0L, 1L, 7L, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, size - 1}) {
      SCOPED_TRACE(limit);
      expect_kept(run(with_limit(limit)),
                  "Couldn't write temporary output file '" + spool_name() + "': File too large\n");
    }
    // Room for exactly the whole article is enough.
    RunResult result = run(with_limit(size));
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(sandbox_.take_hand_off().input, article);
  }
}

TEST_P(Faults, SpoolFileThatCannotBeMadeIsRefusedAndItsOccupantLeftAlone) {
  const fs::path spool = sandbox_.work() / spool_name();
  const fs::path target = sandbox_.root() / "target";
  struct Occupant {
    std::string name;
    std::function<void()> make;
    std::string reason;
  };
  const std::string kLink = "Too many levels of symbolic links";
  const Occupant occupants[] = {
      {"symbolic link", [&] { fs::create_symlink(target, spool); }, kLink},
      {"dangling symbolic link", [&] { fs::create_symlink(sandbox_.root() / "none", spool); },
       kLink},
      {"directory", [&] { fs::create_directory(spool); }, "File exists"},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(spool.c_str(), 0600), 0); }, "File exists"},
  };
  for (const Occupant& occupant : occupants) {
    SCOPED_TRACE(occupant.name);
    write_file(target, "precious\n");
    occupant.make();
    RunResult result = run_message(GetParam().headers + "body\n");
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error_output, "Couldn't open temporary output file '" + spool_name() +
                                       "' in " + sandbox_.work().string() + ": " +
                                       occupant.reason + "\n");
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    EXPECT_EQ(read_file(target), "precious\n");
    EXPECT_EQ(left_in_work(sandbox_.work()), std::vector<std::string>{spool_name()});
    fs::remove(spool);
  }
}

// Even root cannot make a file in a directory of /proc: the working directory
// becomes the run's own /proc/PID/fdinfo.
TEST_P(Faults, WorkingDirectoryWhereNoFileCanBeMade) {
  fs::remove(sandbox_.work());
  fs::create_directory_symlink("/proc/self/fdinfo", sandbox_.work());
  RunResult result = run_message(GetParam().headers + "body\n");
  EXPECT_EQ(result.status, 75);
  EXPECT_TRUE(result.error_output.starts_with("Couldn't open temporary output file '" +
                                              spool_name() + "' in /proc/"))
      << result.error_output;
  EXPECT_TRUE(result.error_output.ends_with("/fdinfo: No such file or directory\n"))
      << result.error_output;
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
}

// What a hand-off's end makes of the run: success leaves the gateway's own
// status, a sysexits status (64 to 78) is passed on, every other failure (a
// kill, a command not found, an empty command, run as given) is 75; each
// failure is one line, and the spool file goes in every case.
TEST_P(Faults, EachWayAHandOffEndsGivesItsStatus) {
  struct HandOffCase {
    std::string command;
    int status;
    std::string error_end;  // how the gateway's line ends; empty: no line
  };
  const HandOffCase cases[] = {
      {"exit 0 #", 0, ""},
      {"exit 1 #", 75, "' failed with status 1\n"},
      {"exit 63 #", 75, "' failed with status 63\n"},
      {"exit 64 #", 64, "' failed with status 64\n"},
      {"exit 67 #", 67, "' failed with status 67\n"},
      {"exit 75 #", 75, "' failed with status 75\n"},
      {"exit 78 #", 78, "' failed with status 78\n"},
      {"exit 79 #", 75, "' failed with status 79\n"},
      {"exit 255 #", 75, "' failed with status 255\n"},
      {"kill -9 $$", 75, "' was killed by signal 9\n"},
      {"/no/such/program", 75, "' failed with status 127\n"},
      {"", 75, "' failed with status 127\n"},
  };
  const std::string key = GetParam().name == "lst2grp" ? "Msg2Echo " : "RMail ";
  for (const HandOffCase& c : cases) {
    SCOPED_TRACE(c.command);
    write_file(sandbox_.bin() / (GetParam().name + ".cfg"), GetParam().config + key + c.command);
    RunResult result = run_message(GetParam().headers + "body\n");
    EXPECT_EQ(result.status, c.status);
    if (c.error_end.empty()) {
      EXPECT_EQ(result.error_output, "");
    } else {
      // The shell may say more before; the gateway's own line comes last.
      EXPECT_TRUE(result.error_output.ends_with(c.error_end)) << result.error_output;
      EXPECT_NE(result.error_output.find("Command '" + c.command + " "), std::string::npos)
          << result.error_output;
    }
    EXPECT_TRUE(left_in_work(sandbox_.work()).empty());
  }
}

TEST_P(Faults, InputThatCannotBeReadIsReported) {
  const std::string directory = sandbox_.root().string();
  const std::string vanished = (sandbox_.root() / "vanished").string();
  const struct {
    std::string name;
    RunOptions options;
    std::string error_line;
  } cases[] = {
      {"a directory", {.arguments = {directory}},
       "Couldn't read input file '" + directory + "': Is a directory\n"},
      // Opens, but every read fails (its first page is never mapped).
      {"/proc/self/mem", {.arguments = {"/proc/self/mem"}},
       "Couldn't read input file '/proc/self/mem': Input/output error\n"},
      {"vanished", {.arguments = {vanished}},
       "Couldn't open input file '" + vanished + "': No such file or directory\n"},
      // The header whole, then the line drops in the body: what came is not
      // the whole message.
      {"a read error in the body", {.terminal_input = GetParam().headers + "the body, cut"},
       "Couldn't read standard input: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_kept(run(c.options), c.error_line);
  }
}

// Without a configuration the gateway would not know where the message goes:
// the server is told to try again, and nothing of the message is touched.
TEST_P(Faults, ConfigurationThatCannotBeReadIsATemporaryFailure) {
  const fs::path config = sandbox_.bin() / (GetParam().name + ".cfg");
  const fs::path spool = sandbox_.work() / spool_name();
  struct Unreadable {
    std::string name;
    std::function<void()> make;
    std::string reason;
  };
  const Unreadable cases[] = {
      {"missing", [] {}, "No such file or directory"},
      {"a directory", [&] { fs::create_directory(config); }, "Is a directory"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, "Invalid argument"},
      {"a read error", [&] { fs::create_symlink("/proc/self/mem", config); },
       "Input/output error"},
      {"no permission",
       [&] {
         write_file(config, GetParam().config);
         fs::permissions(config, fs::perms::none);
       },
       "Permission denied"},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config);
    c.make();
    // Root reads a file without permissions all the same.
    if (c.name == "no permission" && ::geteuid() == 0) continue;
    write_file(spool, "left by another run\n");
    RunResult result = run({.arguments = {"/no/such/message"}});
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error_output,
              "Couldn't read configuration file '" + config.string() + "': " + c.reason + "\n");
    EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
    EXPECT_EQ(read_file(spool), "left by another run\n");
    fs::remove(spool);
  }

  // A configuration without routes: lst2grp files every message, grp2lst
  // routes nothing.
  fs::remove(config);
  write_file(config, kTestGateway);
  RunResult result = run_message(GetParam().headers + "body\n");
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
  if (GetParam().name == "lst2grp") {
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.error_output.starts_with("Filed as 'refused/")) << result.error_output;
    EXPECT_EQ(list_directory(sandbox_.work() / "refused").size(), 1u);
  } else {
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.error_output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(BothGateways, Faults, ::testing::ValuesIn(kGateways),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
