// The frame as a whole program, driven through the test gateway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kSpool = "test_gateway.tmp";

class FrameProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = sandbox_.install(TEST_GATEWAY_PATH, "gateway");
    // The recording stand-in keeps what it was given on standard input.
    write_script(sandbox_.bin() / "record",
                 "cat > \"" + (sandbox_.root() / "received").string() + "\"\n");
    configure("Command record\n");
  }

  void configure(const std::string& text) { write_file(sandbox_.bin() / "gateway.cfg", text); }
  std::string received() const { return read_file(sandbox_.root() / "received"); }
  bool handed_off() const { return fs::exists(sandbox_.root() / "received"); }
  std::vector<std::string> work_files() const { return list_directory(sandbox_.work()); }

  RunResult run_with_input(const std::string& input) {
    return sandbox_.run(program_, {.arguments = {}, .standard_input = input});
  }

  Sandbox sandbox_;
  fs::path program_;
};

TEST_F(FrameProgram, CopiesStandardInputAsText) {
  // Byte 26 is data: only a configuration file ends at it.
  RunResult result =
      run_with_input("Subject: a\r\nX: \x1A\r\n\r\nbody\r\nlone\rcr\r\nend\x1A" "after\r\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(received(), "Subject: a\nX: \x1A\n\nbody\nlone\rcr\nend\x1A" "after\n");
  EXPECT_TRUE(work_files().empty());
}

TEST_F(FrameProgram, CopiesANamedFileUntranslatedAndIgnoresFurtherArguments) {
  std::string message = "Subject: a\r\nX: \x1A\r\n\r\nbody\x1A" "still\r\nlast";
  write_file(sandbox_.root() / "message", message);
  RunResult result = sandbox_.run(
      program_, {.arguments = {(sandbox_.root() / "message").string(), "ignored", "too"},
                 .standard_input = "not this\n"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(received(), message);
}

// A message that the gateway files goes whole into a file of its own in the
// folder, after the lines that say when and why; a filing that fails keeps
// the message (75) and leaves no half-written file.
TEST_F(FrameProgram, FilesTheMessageOrKeepsIt) {
  const std::string message = "Subject: a\nX: b\n\nbody\n\0\xff" + std::string(300000, 'x') + "\n";
  configure("File filed\n");
  RunResult result = run_with_input(message);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(handed_off());
  std::vector<std::string> filed = list_directory(sandbox_.work() / "filed");
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(result.error_output, "Filed as 'filed/" + filed[0] + "': the test files every message\n");
  EXPECT_EQ(filed[0].size(), 22u) << filed[0];  // YYYYMMDD-HHMMSS.XXXXXX
  std::string content = read_file(sandbox_.work() / "filed" / filed[0]);
  ASSERT_TRUE(content.starts_with("Refused: ")) << content.substr(0, 100);
  const std::string reason = "\nReason: the test files every message\n\n";
  std::size_t at = content.find(reason);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(content.substr(at + reason.size()) == message);
  EXPECT_EQ(fs::status(sandbox_.work() / "filed" / filed[0]).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(work_files(), std::vector<std::string>{"filed"});

  // A second message goes into a file of its own in the same folder.
  EXPECT_EQ(run_with_input("Subject: c\n\n").status, 0);
  EXPECT_EQ(list_directory(sandbox_.work() / "filed").size(), 2u);

  // No folder can be made where a file stands.
  write_file(sandbox_.work() / "blocked", "");
  configure("File blocked\n");
  result = run_with_input(message);
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't make folder 'blocked': Not a directory; the message is kept (the test files "
            "every message)\n");

  // A write that fails (the file size limit, which the spool file is just
  // within) leaves nothing filed.
  configure("File small\n");
  result = sandbox_.run(program_, {.standard_input = message,
                                   .file_size_limit = static_cast<long>(message.size()) + 10});
  EXPECT_EQ(result.status, 75);
  EXPECT_TRUE(result.error_output.starts_with("Couldn't write 'small/")) << result.error_output;
  EXPECT_TRUE(result.error_output.ends_with(
      ": File too large; the message is kept (the test files every message)\n"))
      << result.error_output;
  EXPECT_TRUE(list_directory(sandbox_.work() / "small").empty());
  std::vector<std::string> left = work_files();
  EXPECT_EQ(left, (std::vector<std::string>{"blocked", "filed", "small"}));
}

// The test gateway numbers the lines that reach its filter: the header's.
// The first empty line that begins where a line begins, and everything after
// it, is copied as it is.
TEST_F(FrameProgram, OnlyTheHeaderReachesTheFilter) {
  configure("Command record\nNumber yes\n");
  const std::string x8193(8193, 'x');
  const std::string x8194(8194, 'x');
  struct Case {
    std::string name;
    std::string message;
    bool as_file;
    std::string spooled;
  };
  const Case cases[] = {
      {"header, empty line, body", "a\nb\n\nc\nTo: d\n\n e\n", false,
       "[1]a\n[2]b\n\nc\nTo: d\n\n e\n"},
      {"no empty line: all header", "a\n b\nc", false, "[1]a\n[2] b\n[3]c"},
      {"an empty line first: all body", "\nTo: a\n", false, "\nTo: a\n"},
      {"blanks or a tab are no empty line", "a\n \n\t\n\nb\n", false, "[1]a\n[2] \n[3]\t\n\nb\n"},
      {"CR LF from a file", "a\r\n\r\nb\r\n", true, "[1]a\r\n\r\nb\r\n"},
      {"CR LF on standard input", "a\r\n\r\nb\r\n", false, "[1]a\n\nb\n"},
      {"CR CR LF from a file", "a\n\r\r\nb\n\nc", true, "[1]a\n[2]\r\r\n[3]b\n\nc"},
      {"CR CR LF on standard input", "a\n\r\r\nb\n\r\nc", false, "[1]a\n[2]\r\n[3]b\n\nc"},
      {"the LF piece of a line of 8,194 bytes", x8194 + "\n\nbody\n", false,
       "[1]" + x8194 + "[2]\n\nbody\n"},
      {"the LF piece of a line of 8,194 bytes, from a file", x8194 + "\n\nbody\n", true,
       "[1]" + x8194 + "[2]\n\nbody\n"},
      {"the CR LF piece of a line of 8,194 bytes, from a file", x8194 + "\r\n\r\nbody\r\n", true,
       "[1]" + x8194 + "[2]\r\n\r\nbody\r\n"},
      {"the CR LF piece of a line of 8,194 bytes on standard input",
       x8194 + "\r\n\r\nbody\r\n", false, "[1]" + x8194 + "[2]\n\nbody\n"},
      {"the LF after a piece that ends in CR, from a file", x8193 + "\r\n\r\nbody", true,
       "[1]" + x8193 + "\r[2]\n\r\nbody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options{.arguments = {}, .standard_input = c.message};
    if (c.as_file) {
      write_file(sandbox_.root() / "message", c.message);
      options = {.arguments = {(sandbox_.root() / "message").string()}};
    }
    RunResult result = sandbox_.run(program_, options);
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(received(), c.spooled);
  }
}

// A body larger than every buffer, with CR LF pairs at many offsets on
// standard input: it arrives whole, each CR LF as LF.
TEST_F(FrameProgram, LargeBodyArrivesWhole) {
  std::string message = "Subject: large\r\n\r\n";
  std::string expected = "Subject: large\n\n";
  for (int line = 0; message.size() < 1536 * 1024; ++line) {
    std::string text = std::to_string(line) + std::string(static_cast<std::size_t>(line % 97), 'b');
    message += text + (line % 3 == 0 ? "\r\n" : line % 3 == 1 ? "\n" : "\r\r\n");
    expected += text + (line % 3 == 2 ? "\r\n" : "\n");
  }
  EXPECT_EQ(run_with_input(message).status, 0);
  EXPECT_EQ(received(), expected);
}

// A large body from a named file, here, on another file system, or from a
// FIFO, arrives whole and as it is.
TEST_F(FrameProgram, LargeBodyFromANamedFileArrivesWhole) {
  std::string message = "Subject: large\r\n\r\n";
  for (int line = 0; message.size() < 1536 * 1024; ++line) {
    message += std::to_string(line) + std::string(static_cast<std::size_t>(line % 97), 'b') +
               (line % 2 == 0 ? "\r\n" : "\n");
  }
  std::vector<fs::path> places = {sandbox_.root() / "message"};
  // A name of this run's own: concurrent runs share /dev/shm, where this
  // user may write there (in a chroot it may be a plain directory of root's).
  std::string shared_memory_file = "/dev/shm/gateway-test-XXXXXX";
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    int made = ::mkstemp(shared_memory_file.data());
    ASSERT_GE(made, 0) << std::strerror(errno);
    ::close(made);
    places.push_back(shared_memory_file);
  }
  for (const fs::path& place : places) {
    SCOPED_TRACE(place);
    write_file(place, message);
    RunResult result = sandbox_.run(program_, {.arguments = {place.string()}});
    fs::remove(place);
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(received(), message);
  }
  // The FIFO's writer waits for its reader a bounded time, and a reader that
  // goes ends its writes.
  const fs::path fifo = sandbox_.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    sigset_t broken_pipe;  // a write after the reader has gone fails instead
    ::sigemptyset(&broken_pipe);
    ::sigaddset(&broken_pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    int fd = -1;
    wait_until([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < message.size();) {
      ssize_t count = ::write(fd, message.data() + at, message.size() - at);
      if (count <= 0) break;
      at += static_cast<std::size_t>(count);
    }
    ::close(fd);
  });
  RunResult result = sandbox_.run(program_, {.arguments = {fifo.string()}});
  writer.join();
  EXPECT_EQ(result.status, 0) << result.error_output;
  EXPECT_EQ(received(), message);
}

TEST_F(FrameProgram, EveryLineReachesTheFilterOnceWithNulBytesKept) {
  configure("Command record\nNumber yes\n");
  std::string input = "one\ntw\0o\n\0\nlast"s + std::string(20000, 'x') + "\n";
  run_with_input(input);
  std::string expected = "[1]one\n[2]tw\0o\n[3]\0\n[4]last"s + std::string(8190, 'x') + "[5]" +
                         std::string(8194, 'x') + "[6]" + std::string(3616, 'x') + "\n";
  EXPECT_EQ(received(), expected);
}

TEST_F(FrameProgram, EmptyMessageGivesAnEmptySpoolFile) {
  EXPECT_EQ(run_with_input("").status, 0);
  EXPECT_TRUE(handed_off());
  EXPECT_EQ(received(), "");
}

TEST_F(FrameProgram, ConfigurationLiesBesideTheProgramUnderItsName) {
  // A program file with an extension finds the same configuration.
  fs::path renamed = sandbox_.install(TEST_GATEWAY_PATH, "gateway.bin");
  EXPECT_EQ(sandbox_.run(renamed, {.arguments = {}, .standard_input = "x\n"}).status, 0);
  EXPECT_EQ(received(), "x\n");

  // A program of another name has none: that is said, the message is not
  // even opened, and the server is told to try again.
  fs::path other = sandbox_.install(TEST_GATEWAY_PATH, "other");
  fs::remove(sandbox_.root() / "received");
  RunResult result = sandbox_.run(other, {.arguments = {"/nonexistent/message"}});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't read configuration file '" + (sandbox_.bin() / "other.cfg").string() +
                "': No such file or directory\n");
  EXPECT_FALSE(handed_off());
  EXPECT_TRUE(work_files().empty());
}

struct FailureCase {
  std::string name;
  std::string config;
  std::vector<std::string> arguments;
  int status;
  std::string error_output;
};

TEST_F(FrameProgram, MessageThatCannotBePassedOnIsReportedAndKept) {
  const std::string missing = (sandbox_.root() / "no-such-message").string();
  const std::string directory = sandbox_.root().string();
  // A line longer than the 16 KiB line buffer is cut to fill it, its line
  // end the buffer's last byte.
  const std::string long_name = "/" + std::string(20000, 'n');
  const std::string cut_line =
      ("Couldn't open input file '" + long_name).substr(0, 16 * 1024 - 2) + "\n";
  const FailureCase cases[] = {
      {"input missing", "Command record\n", {missing}, 75,
       "Couldn't open input file '" + missing + "': No such file or directory\n"},
      {"input unreadable", "Command record\n", {directory}, 75,
       "Couldn't read input file '" + directory + "': Is a directory\n"},
      {"a line longer than its buffer", "Command record\n", {long_name}, 75, cut_line},
      // A failed hand-off overrides the gateway's own status; a good one
      // leaves it (the gateways' table of hand-off ends: faults_test.cc).
      {"failure over the gateway's status", "Command exit 63\nStatus 255\n", {}, 75,
       "Command 'exit 63 < test_gateway.tmp' failed with status 63\n"},
      {"success keeps the gateway's status", "Command true\nStatus 255\n", {}, 255, ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.config);
    RunResult result =
        sandbox_.run(program_, {.arguments = c.arguments, .standard_input = "message\n"});
    EXPECT_EQ(result.status, c.status);
    // The shell may say more before; the gateway's own line comes last.
    EXPECT_TRUE(result.error_output.ends_with(c.error_output)) << result.error_output;
    if (c.error_output.empty()) {
      EXPECT_EQ(result.error_output, "");
    }
    EXPECT_TRUE(work_files().empty());
  }
}

// A caller that closed standard input has given no message, not an empty one.
TEST_F(FrameProgram, ClosedStandardInputIsAReadError) {
  RunResult result = sandbox_.run(program_, {.close_standard_input = true});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output, "Couldn't read standard input: Bad file descriptor\n");
  EXPECT_FALSE(handed_off());
  EXPECT_TRUE(work_files().empty());
}

// A caller may start a run with standard output or standard error closed: no
// file of the run takes their place, where the hand-off would write into it.
TEST_F(FrameProgram, ClosedStandardOutputAndErrorAreNotTakenForFiles) {
  if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a wrapper (valgrind) opens files of its own in their place";
  }
  write_script(sandbox_.bin() / "noisy",
               "echo out; echo error >&2; cat > \"" + (sandbox_.root() / "received").string() +
                   "\"\n");
  configure("Command noisy\n");
  const RunOptions closed = {
      .standard_input = "message\n", .close_standard_output = true, .close_standard_error = true};
  EXPECT_EQ(sandbox_.run(program_, closed).status, 0);
  EXPECT_EQ(received(), "message\n");
  configure("Command exit 3\n");
  EXPECT_EQ(sandbox_.run(program_, closed).status, 75);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(FrameProgram, SpoolFileThatCannotBeCreatedIsReported) {
  fs::create_directory(sandbox_.work() / kSpool);
  RunResult result = run_with_input("x\n");
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't open temporary output file 'test_gateway.tmp' in " +
                sandbox_.work().string() + ": File exists\n");
  EXPECT_TRUE(fs::is_directory(sandbox_.work() / kSpool));
  EXPECT_FALSE(handed_off());
}

TEST_F(FrameProgram, SpoolFileIsNeverOpenedThroughASymbolicLink) {
  write_file(sandbox_.root() / "target", "precious\n");
  fs::create_symlink(sandbox_.root() / "target", sandbox_.work() / kSpool);
  RunResult result = run_with_input("x\n");
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't open temporary output file 'test_gateway.tmp' in " +
                sandbox_.work().string() + ": Too many levels of symbolic links\n");
  EXPECT_EQ(read_file(sandbox_.root() / "target"), "precious\n");
  EXPECT_TRUE(fs::is_symlink(sandbox_.work() / kSpool));
  EXPECT_FALSE(handed_off());
}

// Whatever stands at the spool name when a run takes its turn (left over by a
// killed run, planted, a hard link to another file, another user's file) is
// replaced, never written into: the spool file is always new, 0600, the run
// user's, with no other name.
TEST_F(FrameProgram, AFileAtTheSpoolNameIsReplacedNeverWrittenInto) {
  const fs::path spool = sandbox_.work() / kSpool;
  const fs::path other = sandbox_.root() / "other";
  write_script(sandbox_.bin() / "inspect",
               "stat -L -c '%a %u %h' /proc/self/fd/0 > \"" + (sandbox_.root() / "spool").string() +
                   "\"\ncat > \"" + (sandbox_.root() / "received").string() + "\"\n");
  configure("Command inspect\n");
  struct Planted {
    std::string name;
    bool needs_root;
    std::function<void()> plant;
  };
  const Planted planted[] = {
      {"nothing", false, [] {}},
      {"a left-over file", false,
       [&] {
         write_file(other, "precious\n");
         fs::rename(other, spool);
       }},
      {"a hard link to another file", false,
       [&] {
         write_file(other, "precious\n");
         fs::permissions(other, fs::perms(0644));
         fs::create_hard_link(other, spool);
       }},
      {"another user's file", true,
       [&] {
         write_file(other, "precious\n");
         fs::permissions(other, fs::perms(0666));
         ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
         fs::create_hard_link(other, spool);
       }},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    if (p.needs_root && ::geteuid() != 0) continue;
    p.plant();
    RunResult result = run_with_input("new\n");
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(received(), "new\n");
    EXPECT_EQ(read_file(sandbox_.root() / "spool"), "600 " + std::to_string(::getuid()) + " 1\n");
    EXPECT_TRUE(work_files().empty());
    if (fs::exists(other)) {
      EXPECT_EQ(read_file(other), "precious\n");
      EXPECT_EQ(fs::hard_link_count(other), 1u);
      fs::remove(other);
    }
  }
}

// A message read from the spool name itself is refused and left there: the
// new spool file would take its name, and a failed hand-off lose it.
TEST_F(FrameProgram, AMessageReadFromTheSpoolNameIsRefusedAndKept) {
  const fs::path spool = sandbox_.work() / kSpool;
  write_file(spool, "message\n");
  const RunOptions ways[] = {{.arguments = {kSpool}}, {.standard_input_file = spool}};
  for (const RunOptions& options : ways) {
    RunResult result = sandbox_.run(program_, options);
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error_output,
              "Couldn't open temporary output file 'test_gateway.tmp' in " +
                  sandbox_.work().string() + ": the message is read from it\n");
    EXPECT_FALSE(handed_off());
    EXPECT_EQ(read_file(spool), "message\n");
  }
}

// Under a user that is not root, as a list or news system runs its gateways:
// another user's file at the spool name goes where the directory lets this
// user remove it, and is refused, untouched, where the directory is sticky.
TEST_F(FrameProgram, AnotherUsersFileGoesOnlyWhereTheDirectoryAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (to run as another user)";
  constexpr unsigned kNobody = 65534;
  // Whatever the umask of the test's caller.
  fs::permissions(sandbox_.root(), fs::perms(0777));
  fs::permissions(sandbox_.bin(), fs::perms(0755));
  fs::permissions(program_, fs::perms(0755));
  fs::permissions(sandbox_.bin() / "record", fs::perms(0755));
  fs::permissions(sandbox_.bin() / "gateway.cfg", fs::perms(0644));
  const fs::path spool = sandbox_.work() / kSpool;
  const fs::path other = sandbox_.root() / "other";
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "sticky" : "not sticky");
    fs::permissions(sandbox_.work(), fs::perms(sticky ? 01777 : 0777));
    write_file(other, "precious\n");
    fs::permissions(other, fs::perms(0600));
    fs::create_hard_link(other, spool);
    RunResult result = sandbox_.run(program_, {.standard_input = "new\n", .user = kNobody});
    EXPECT_EQ(read_file(other), "precious\n");
    if (sticky) {
      EXPECT_EQ(result.status, 75);
      EXPECT_EQ(result.error_output,
                "Couldn't open temporary output file 'test_gateway.tmp' in " +
                    sandbox_.work().string() + ": Operation not permitted\n");
      EXPECT_FALSE(handed_off());
      EXPECT_EQ(fs::hard_link_count(other), 2u);
    } else {
      EXPECT_EQ(result.status, 0) << result.error_output;
      EXPECT_EQ(received(), "new\n");
      fs::remove(sandbox_.root() / "received");
      EXPECT_EQ(fs::hard_link_count(other), 1u);
    }
    EXPECT_TRUE(!fs::exists(spool) || sticky);
    fs::remove(spool);
    fs::remove(other);
  }
}

// A stale spool file that the run cannot remove, its own in a directory that
// it may not write: the run ends with its line, never goes round again (in
// a sticky directory, another user's file: the test above).
TEST_F(FrameProgram, AStaleSpoolFileThatCannotBeRemovedEndsTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr unsigned kNobody = 65534;
  fs::permissions(sandbox_.root(), fs::perms(0777));
  fs::permissions(program_, fs::perms(0755));
  fs::permissions(sandbox_.bin() / "record", fs::perms(0755));
  fs::permissions(sandbox_.bin() / "gateway.cfg", fs::perms(0644));
  const fs::path spool = sandbox_.work() / kSpool;
  write_file(spool, "left by a killed run\n");
  ASSERT_EQ(::chown(spool.c_str(), kNobody, kNobody), 0);
  fs::permissions(spool, fs::perms(0600));
  fs::permissions(sandbox_.work(), fs::perms(0555));
  RunResult result = sandbox_.run(program_, {.standard_input = "new\n", .user = kNobody});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't open temporary output file 'test_gateway.tmp' in " +
                sandbox_.work().string() + ": Permission denied\n");
  EXPECT_FALSE(handed_off());
  EXPECT_EQ(read_file(spool), "left by a killed run\n");
}

// A caller may leave standard input non-blocking and standard error a pipe
// that nobody reads; the hand-off starts with SIGPIPE, SIGXFSZ and SIGCHLD at
// their defaults and no signal blocked, whatever the run or its caller set.
TEST_F(FrameProgram, RunsAsACallerMayLeaveIt) {
  const std::string message = "Subject: a\n\n" + std::string(100000, 'b') + "\n";
  RunResult fed_slowly =
      sandbox_.run(program_, {.standard_input = message, .pause_in_input = true});
  EXPECT_EQ(fed_slowly.status, 0) << fed_slowly.error_output;
  EXPECT_EQ(received(), message);

  configure("Command exit 3\n");
  RunResult unheard =
      sandbox_.run(program_, {.standard_input = message, .standard_error_unread = true});
  EXPECT_EQ(unheard.status, 75);
  EXPECT_TRUE(work_files().empty());

  // The shell becomes grep, which reads its own mask: a shell's own mask
  // changes while it forks and waits.
  configure("Command exec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" +
            (sandbox_.root() / "signals").string() + "'\n");
  EXPECT_EQ(run_with_input("x\n").status, 0);
  std::string signals = read_file(sandbox_.root() / "signals");
  ASSERT_EQ(signals.size(), 50u) << signals;
  EXPECT_EQ(signals.substr(0, 25), "SigBlk:\t0000000000000000\n");
  unsigned long ignored = std::stoul(signals.substr(33, 16), nullptr, 16);
  for (int signal_number : {SIGPIPE, SIGXFSZ, SIGCHLD}) {
    EXPECT_EQ(ignored & (1UL << (signal_number - 1)), 0u) << "signal " << signal_number;
  }
}

// The command may use every processor that the caller allowed (on a machine
// of one processor this holds whatever the run does).
TEST_F(FrameProgram, TheCommandRunsOnTheProcessorsOfItsCaller) {
  auto processors = [](const fs::path& status) {
    std::string text = read_file(status);
    std::size_t start = text.find("Cpus_allowed_list:");
    return start == std::string::npos ? text : text.substr(start, text.find('\n', start) - start);
  };
  const fs::path recorded = sandbox_.root() / "status";
  configure("Command exec cat /proc/self/status > '" + recorded.string() + "'\n");
  ASSERT_EQ(run_with_input("x\n").status, 0);
  EXPECT_EQ(processors(recorded), processors("/proc/self/status"));
}

// The command, and so every process that it starts, holds standard input,
// output and error and the spool file's lock, nothing else of the run's nor
// of what its caller left open, however the message came: the shell becomes
// `sleep`, whose descriptors the test reads once it sleeps (its name changes
// before the exec has closed the shell's close-on-exec descriptors).
TEST_F(FrameProgram, TheCommandInheritsOnlyTheStandardDescriptorsAndTheLock) {
  const fs::path pid_file = sandbox_.root() / "pid";
  configure("Command echo $$ > '" + pid_file.string() + "' && exec sleep 30\n");
  write_file(sandbox_.root() / "message", "named\n");
  const RunOptions ways[] = {
      {.standard_input = "x\n"},
      {.arguments = {(sandbox_.root() / "message").string()}},
      {.standard_input = "x\n", .leave_descriptor_open = true}};
  for (const RunOptions& options : ways) {
    SCOPED_TRACE(options.leave_descriptor_open ? "a descriptor left open by the caller"
                 : options.arguments.empty()   ? "standard input"
                                               : "named file");
    fs::remove(pid_file);
    Sandbox::Started run = sandbox_.start(program_, options);
    fs::path process;
    bool begun = wait_until(
        [&] {
          std::string number = read_file(pid_file);
          process = "/proc/" + number.substr(0, number.find('\n'));
          std::string stat = read_file(process / "stat");
          return number.ends_with("\n") && stat.find(" (sleep) S ") != std::string::npos;
        });
    std::map<int, std::string> held;
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(process / "fd", gone)) {
      held[std::stoi(entry.path().filename())] = fs::read_symlink(entry.path(), gone).string();
    }
    ::kill(-run.process, SIGKILL);
    sandbox_.finish(run);
    if (std::string number = read_file(pid_file); !number.empty()) {
      ::kill(std::stoi(number), SIGKILL);  // should the command have left the group
    }
    ASSERT_TRUE(begun) << "the command did not begin";
    std::string shown;
    for (const auto& [number, target] : held) shown += std::to_string(number) + " " + target + "\n";
    ASSERT_EQ(held.size(), 4u) << shown;
    EXPECT_TRUE(held.contains(0) && held.contains(1) && held.contains(2)) << shown;
    EXPECT_EQ(held.rbegin()->second, (sandbox_.work() / kSpool).string()) << shown;
  }
}

// A shell that cannot be executed is the gateway's failure to run the
// command, never an exit status that the command would have given.
TEST_F(FrameProgram, AShellThatCannotBeExecutedIsReportedAsNotRun) {
  if (std::optional<std::string> reason = mount_namespace_unavailable()) GTEST_SKIP() << *reason;
  if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "valgrind runs the spawn's child as a fork, whose exec error its parent "
                    "cannot see";
  }
  RunResult result = sandbox_.run(program_, {.standard_input = "x\n", .unexecutable_shell = true});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't run command 'record < test_gateway.tmp': Permission denied\n");
  EXPECT_FALSE(handed_off());
  EXPECT_TRUE(work_files().empty());
}

// The command runs in the run's process group: a caller that kills the group
// in the middle of a hand-off, as Postfix and Exim do on a time-out, stops the
// command and every process that it started with it, before they hand
// anything on.
TEST_F(FrameProgram, KillingTheRunsGroupStopsItsHandOff) {
  const fs::path root = sandbox_.root();
  write_script(sandbox_.bin() / "slow",
               "exec > /dev/null 2>&1\n"
               "sleep 30 &\n"
               "echo $$ $! > '" + (root / ".processes").string() + "'\n"
               "mv '" + (root / ".processes").string() + "' '" + (root / "processes").string() +
                   "'\n"
               "sleep 30\n"
               "cat > '" + (root / "received").string() + "'\n");
  configure("Command slow\n");
  Sandbox::Started run = sandbox_.start(program_, {.standard_input = "message\n"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / "processes"); }))
      << "the hand-off did not begin";
  ASSERT_EQ(::kill(-run.process, SIGKILL), 0);
  EXPECT_EQ(sandbox_.finish(run).status, 128 + SIGKILL);
  std::istringstream numbers(read_file(root / "processes"));
  int shell = 0;
  int child = 0;
  numbers >> shell >> child;
  for (int process : {shell, child}) {
    EXPECT_TRUE(wait_until([&] { return has_ended(process); }))
        << "process " << process << " of the hand-off runs on";
    ::kill(process, SIGKILL);
  }
  EXPECT_FALSE(handed_off());
}

// A run killed in its hand-off with its group leaves its spool file; a
// process that its command moved out of the group still holds the file's
// lock, and the next run waits for it before it takes the name. The lingering
// process says that it is there only once it has left the group, and goes
// only once the next run is seen waiting for the lock (/proc/locks shows a
// waiter with "->"), or after some seconds.
TEST_F(FrameProgram, AProcessLeftBehindByAKilledRunHoldsOffTheNextRun) {
  const fs::path root = sandbox_.root();
  const std::string lingering = "touch '" + (root / "lingering").string() + "'; " +
                                "i=0; while [ ! -e '" + (root / "release").string() +
                                "' ] && [ \\$i -lt 1000 ]; do sleep 0.01; i=\\$((i + 1)); done; touch '" +
                                (root / "lingered").string() + "'";
  write_script(sandbox_.bin() / "linger",
               "if [ \"$(cat)\" = first ]; then\n"
               "  setsid sh -c \"" + lingering + "\" > /dev/null 2>&1 &\n"
               "  sleep 30\n"
               "else\n"
               "  if [ -e \"" + (root / "lingered").string() + "\" ]; then order=after; "
               "else order=before; fi\n"
               "  echo $order > \"" + (root / "order").string() + "\"\n"
               "fi\n");
  configure("Command linger\n");
  Sandbox::Started first = sandbox_.start(program_, {.arguments = {}, .standard_input = "first"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / "lingering"); }))
      << "the first hand-off did not begin";
  ASSERT_EQ(::kill(-first.process, SIGKILL), 0);
  EXPECT_EQ(sandbox_.finish(first).status, 128 + SIGKILL);

  Sandbox::Started second = sandbox_.start(program_, {.arguments = {}, .standard_input = "second"});
  const std::string waiter = "-> FLOCK  ADVISORY  WRITE " + std::to_string(second.process) + " ";
  EXPECT_TRUE(wait_until(
      [&] {
        return fs::exists(root / "order") ||
               read_file("/proc/locks").find(waiter) != std::string::npos;
      }))
      << "the second run neither waited for the lock nor handed off";
  write_file(root / "release", "");
  RunResult result = sandbox_.finish(second);
  EXPECT_EQ(result.status, 0) << result.error_output;
  EXPECT_EQ(read_file(root / "order"), "after\n");
}

TEST_F(FrameProgram, FullDiskIsReportedAndNothingIsHandedOff) {
  for (long limit : {0L, 5L, 4096L, 256L * 1024L, 256L * 1024L + 3L}) {
    SCOPED_TRACE(limit);
    RunResult result = sandbox_.run(
        program_, {.arguments = {}, .standard_input = std::string(600 * 1024, 'm') + "\n",
                   .file_size_limit = limit});
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.error_output,
              "Couldn't write temporary output file 'test_gateway.tmp': File too large\n");
    EXPECT_FALSE(handed_off());
    EXPECT_TRUE(work_files().empty());
  }
}

// Runs of one gateway in one directory take turns: each hand-off sees its own
// message whole, even while other runs wait to write theirs.
TEST_F(FrameProgram, ConcurrentRunsInOneDirectoryNeverMixTheirMessages) {
  write_script(sandbox_.bin() / "keep",
               "name=$(dd bs=12 count=1 2>/dev/null)\ncat > \"" + sandbox_.root().string() +
                   "/kept.$name\"\nsleep 0.05\n");
  configure("Command keep\n");
  constexpr std::size_t kRuns = 12;
  std::vector<std::string> messages;
  std::vector<Sandbox::Started> processes;
  for (std::size_t i = 0; i < kRuns; ++i) {
    char name[13];
    std::snprintf(name, sizeof name, "message%05zu", i);
    std::string body;
    for (int line = 0; line < 4000; ++line) {
      body += std::string(name) + " line " + std::to_string(line) + "\n";
    }
    messages.push_back(std::string(name) + body);
    processes.push_back(
        sandbox_.start(program_, {.arguments = {}, .standard_input = messages.back()}));
  }
  for (std::size_t i = 0; i < kRuns; ++i) {
    RunResult result = sandbox_.finish(processes[i]);
    EXPECT_EQ(result.status, 0) << result.error_output;
  }
  for (std::size_t i = 0; i < kRuns; ++i) {
    std::string kept = read_file(sandbox_.root() / ("kept." + messages[i].substr(0, 12)));
    EXPECT_EQ(kept, messages[i].substr(12)) << "run " << i;
  }
  EXPECT_TRUE(work_files().empty());
}

}  // namespace
