// Both gateways asked for their help or version by hand: answered on
// standard output with status 0, configuration or not, unless a file of that
// name is there to be read as the message; and the gateways and the posting
// command started by hand the way that would leave a mess behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

// The name serves as the installed program's file name, the stem of its .cfg file and the word its
// answers begin with, so the tests build all three from it. GoogleTest also takes it as a test
// name suffix.
struct Gateway {
  std::string name;
  std::string program;
};

// GoogleTest prints a failing test's parameter through this operator; without it, the struct would
// appear as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const Gateway& g) { return out << g.name; }

class Usage : public ::testing::TestWithParam<Gateway> {
 protected:
  // GoogleTest makes a new fixture for each test, so a configuration or message file that one test
  // writes is never there for another.
  void SetUp() override {
    program_ = sandbox_.install(GetParam().program, GetParam().name);
    sandbox_.install_recorder({"record"});
  }

  // Runs the gateway with `arguments`, standard output into `output`.
  RunResult run(std::vector<std::string> arguments, const fs::path& output) {
    return sandbox_.run(program_, {.arguments = std::move(arguments),
                                   .standard_output_file = output});
  }

  // Lies outside work(), so that the answer's own file doesn't count when a test checks that the
  // working directory is empty.
  fs::path output() const { return sandbox_.root() / "output"; }

  Sandbox sandbox_;
  fs::path program_;
};

TEST_P(Usage, HelpAndVersionAloneAreAnsweredWithoutAConfiguration) {
  const std::string& name = GetParam().name;
  RunResult help = run({"--help"}, output());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.error_output, "");
  std::string text = read_file(output());
  EXPECT_TRUE(text.starts_with("Usage: " + name + " [")) << text;
  EXPECT_TRUE(text.ends_with("Configuration: " + (sandbox_.bin() / name).string() +
                             ".cfg (not there: every message is refused, status 75)\n"))
      << text;

  // Even an empty configuration removes the "not there" remark: the help then ends with the bare
  // path.
  write_file(sandbox_.bin() / (name + ".cfg"), "");
  EXPECT_EQ(run({"--help"}, output()).status, 0);
  EXPECT_TRUE(read_file(output()).ends_with(".cfg\n")) << read_file(output());

  RunResult version = run({"--version"}, output());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(read_file(output()), name + " " PROJECT_VERSION "\n");
  // Neither help nor version may leave a file, such as a spool file, where the program runs.
  EXPECT_TRUE(list_directory(sandbox_.work()).empty());
}

TEST_P(Usage, AnAnswerThatCannotBeWrittenFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  // Every write to /dev/full fails with ENOSPC, so the status shows whether the program notices
  // that its answer was lost.
  RunResult result = run({"--version"}, "/dev/full");
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output, "Couldn't write standard output: No space left on device\n");
}

// A file called "--help" is a message; beside another argument, the word
// is one too.
TEST_P(Usage, AFileOfThatNameOrAFurtherArgumentMakesItARun) {
  const std::string& name = GetParam().name;
  const std::string message = "Newsgroups: local.x\nSubject: s\n\nbody\n";
  write_file(sandbox_.bin() / (name + ".cfg"),
             (name == "lst2grp" ? "List s Subject: local.x\nMsg2Echo record\n"
                                : "List local.x list@example.org\nRMail record\n") +
                 kTestGateway);
  write_file(sandbox_.work() / "--help", message);
  RunResult run_on_file = run({"--help"}, output());
  EXPECT_EQ(run_on_file.status, 0) << run_on_file.error_output;
  EXPECT_EQ(read_file(output()), "");
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 1u);

  fs::remove(sandbox_.work() / "--help");
  RunResult with_more = run({"--version", "more"}, output());
  EXPECT_EQ(with_more.status, 75);
  EXPECT_EQ(with_more.error_output,
            "Couldn't open input file '--version': No such file or directory\n");
}

// Run as root in the gateway's directory that belongs to news, a run would
// leave root's journal and spool there, on which every later run as news
// fails: it makes nothing and shows the run as the directory's owner.
TEST_P(Usage, RootInAnotherUsersDirectoryIsRefusedWithTheRunAsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr unsigned kNobody = 65534;  // "nobody" in Debian's /etc/passwd
  const std::string& name = GetParam().name;
  write_file(sandbox_.bin() / (name + ".cfg"),
             (name == "lst2grp" ? "List s Subject: local.x\nMsg2Echo record\n"
                                : "List local.x list@example.org\nRMail record\n") +
                 kTestGateway);
  const std::string message = (sandbox_.root() / "message.txt").string();
  write_file(message, "Newsgroups: local.x\nSubject: s\n\nbody\n");
  ASSERT_EQ(::chown(sandbox_.work().c_str(), kNobody, kNobody), 0);
  RunResult refused = run({message}, output());
  EXPECT_EQ(refused.status, 75);
  EXPECT_EQ(refused.error_output,
            "Couldn't run as root in " + sandbox_.work().string() +
                ", which belongs to nobody (what the run made there would be root's): run it as "
                "nobody: su nobody -s /bin/sh -c '" + program_.string() + " " + message + "'\n");
  EXPECT_TRUE(list_directory(sandbox_.work()).empty());
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());

  // In root's own directory, it runs.
  ASSERT_EQ(::chown(sandbox_.work().c_str(), 0, 0), 0);
  RunResult in_roots = run({message}, output());
  EXPECT_EQ(in_roots.status, 0) << in_roots.error_output;
}

INSTANTIATE_TEST_SUITE_P(BothGateways, Usage,
                         ::testing::Values(Gateway{"lst2grp", LST2GRP_PATH},
                                           Gateway{"grp2lst", GRP2LST_PATH}),
                         [](const auto& case_info) { return case_info.param.name; });

// lst2grp-post started by hand on a terminal would wait for an article
// and, at the end of the input, file an empty one where it was started: it
// says what it reads instead, before it reads or makes anything.
TEST(PostUsage, OnATerminalWithoutAFileItSaysWhatItReads) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
  RunResult result = sandbox.run(program, {.terminal_input = ""});
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.error_output,
            "lst2grp-post: reads the article on standard input, as lst2grp hands it over, or a "
            "filed message with -p FILE; not a terminal (lst2grp-post --help)\n");
  EXPECT_TRUE(list_directory(sandbox.work()).empty());
}

// listgate pull as root in grp2lst's directory of news would leave its marks
// and journal to root: as a gateway, it makes nothing and shows the su line.
TEST(PullUsage, RootInAnotherUsersDirectoryIsRefusedWithTheRunAsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox sandbox;
  fs::path program = sandbox.install(LISTGATE_PATH, "listgate");
  const fs::path directory = sandbox.root() / "grp2lst";
  fs::create_directory(directory);
  ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
  RunResult result =
      sandbox.run(program, {.arguments = {"pull", "--once", "-d", directory.string()}});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't run as root in " + directory.string() +
                ", which belongs to nobody (what the run made there would be root's): run it as "
                "nobody: su nobody -s /bin/sh -c '" + program.string() + " pull --once -d " +
                directory.string() + "'\n");
  EXPECT_TRUE(list_directory(directory).empty());
}

}  // namespace
