// Both gateways with "Log syslog", against a stand-in for the system logger:
// one line a run, its fields, its priority, and none without the key.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

struct LogCase {
  std::string name;
  std::string program;
  std::string routes;        // the configuration less "Log" and the command
  std::string command_key;   // "Msg2Echo" or "RMail"
  std::string routed;        // a header that a route takes
  std::string route_words;   // what the line says of that route
  std::string unrouted;      // a header that no route takes
  int unrouted_status;
  std::string unrouted_hand_off;
  std::string unrouted_reason;  // why an unrouted message is filed; empty: it is not
  std::string made_id;          // the Message-ID of the routed header alone
};

std::ostream& operator<<(std::ostream& out, const LogCase& c) { return out << c.name; }

const LogCase kCases[] = {
    {"lst2grp", LST2GRP_PATH, "List gardening To: local.gardening\n", "Msg2Echo",
     "To: gardening@example.org\n", "newsgroup=local.gardening header=To:", "To: other\n", 0,
     "filed", "no route matched the message", "<listgate.3604cac32a552da5@test.example>"},
    {"grp2lst", GRP2LST_PATH, "List local.gardening gardening@example.org\n", "RMail",
     "Newsgroups: local.gardening\n", "newsgroup=local.gardening address=gardening@example.org",
     "Newsgroups: other.group\n", 255, "none", "", "none"},
};

class Log : public ::testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override {
    if (std::optional<std::string> reason = mount_namespace_unavailable()) {
      GTEST_SKIP() << *reason;
    }
    program_ = sandbox_.install(GetParam().program, GetParam().name);
    sandbox_.install_recorder({"record"});
    ASSERT_TRUE(logger_.bound());
  }

  // Runs the gateway on `message` with `config`, on standard input or from a
  // named file, and gives what reached the logger, one datagram a string.
  std::vector<std::string> run(const std::string& config, const std::string& message,
                               int expected_status, bool named_file = false) {
    write_file(sandbox_.bin() / (GetParam().name + ".cfg"), config);
    RunOptions options{.standard_input = message, .system_log = socket_path_};
    if (named_file) {
      write_file(sandbox_.root() / "message", message);
      options = {.arguments = {(sandbox_.root() / "message").string()},
                 .system_log = socket_path_};
    }
    RunResult result = sandbox_.run(program_, options);
    if (result.status == 126) {
      ADD_FAILURE() << "no mount namespace for the run";
      return {};
    }
    EXPECT_EQ(result.status, expected_status) << result.error_output;
    return logger_.take_lines();
  }

  std::string config(const std::string& command) const {
    return GetParam().routes + GetParam().command_key + " " + command + "\nLog SysLog\n" +
           kTestGateway;
  }

  // The line after "<PRI>Mmm dd hh:mm:ss NAME[PID]: ", checked on the way.
  std::string text_of(const std::string& line, int priority) const {
    std::string head = std::to_string(priority);
    head.insert(0, 1, '<');
    head += '>';
    EXPECT_TRUE(line.starts_with(head)) << line;
    std::size_t ident = line.find(" " + GetParam().name + "[");
    EXPECT_NE(ident, std::string::npos) << line;
    std::size_t text = line.find("]: ", ident);
    if (text == std::string::npos) {
      ADD_FAILURE() << "no text in " << line;
      return "";
    }
    return line.substr(text + 3);
  }

  Sandbox sandbox_;
  fs::path program_;
  fs::path socket_path_ = sandbox_.root() / "log.socket";
  LogStandIn logger_{socket_path_};
};

constexpr int kMailInfo = 2 * 8 + 6;
constexpr int kMailError = 2 * 8 + 3;

TEST_P(Log, OneLineARunWithTheMessagesFacts) {
  const LogCase& c = GetParam();
  const std::string body = "\nbody\n";
  struct Run {
    std::string name;
    std::string command;
    std::string header;
    int status;
    int priority;
    std::string text;
    std::string filed_reason;  // the line goes on with the file's name and this reason
    bool named_file = false;
  };
  const Run runs[] = {
      {"routed", "record", "Message-ID: <a1@example.org>\n" + c.routed, 0, kMailInfo,
       "message-id=<a1@example.org> size=" +
           std::to_string(29 + c.routed.size() + body.size()) + " " + c.route_words +
           " handoff=exited-0 status=0"},
      {"unrouted, and the Message-Id spelled so", "record", "Message-Id: <b2@x>\n" + c.unrouted,
       c.unrouted_status, kMailInfo,
       "message-id=<b2@x> size=" + std::to_string(19 + c.unrouted.size() + body.size()) +
           " route=none handoff=" + c.unrouted_hand_off +
           " status=" + std::to_string(c.unrouted_status),
       c.unrouted_reason},
      {"a failed hand-off, at err with its words", "exit 1 #", c.routed, 75, kMailError,
       "message-id=" + c.made_id + " size=" + std::to_string(c.routed.size() + body.size()) + " " +
           c.route_words + " handoff=exited-1 status=75 error=Command 'exit 1 # " +
           (c.name == "lst2grp" ? "-r" : "gardening@example.org") + " < " + c.name +
           ".tmp' failed with status 1", ""},
      // The failure's line as standard error has it, to its first 511 bytes.
      {"a failure longer than the log line's copy of it", "exit 1 # " + std::string(600, 'p'),
       c.routed, 75, kMailError,
       "message-id=" + c.made_id + " size=" + std::to_string(c.routed.size() + body.size()) + " " +
           c.route_words + " handoff=exited-1 status=75 error=" +
           ("Command 'exit 1 # " + std::string(600, 'p')).substr(0, 511),
       ""},
      // From a named file a line keeps its CR LF: the CR ends the value too.
      {"a CR LF line", "record", "Message-ID: <c3@x>\r\n" + c.routed, 0, kMailInfo,
       "message-id=<c3@x> size=" + std::to_string(20 + c.routed.size() + body.size()) + " " +
           c.route_words + " handoff=exited-0 status=0",
       "", true},
      {"a hostile Message-ID, escaped and cut", "record",
       "Message-ID: <%s %n\\\x01\x1b[2J\x7f\xff" + std::string(300, 'x') + ">\n" + c.routed, 0,
       kMailInfo, "", ""},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> lines =
        this->run(config(run.command), run.header + body, run.status, run.named_file);
    ASSERT_EQ(lines.size(), 1u);
    std::string text = text_of(lines[0], run.priority);
    if (!run.filed_reason.empty()) {
      const std::string filed = run.text + " filed=refused/";
      const std::string reason = " reason=" + run.filed_reason;
      EXPECT_TRUE(text.starts_with(filed)) << text;
      EXPECT_TRUE(text.ends_with(reason)) << text;
      // The file's name: YYYYMMDD-HHMMSS.XXXXXX
      EXPECT_EQ(text.size(), filed.size() + 22 + reason.size()) << text;
    } else if (!run.text.empty()) {
      EXPECT_EQ(text, run.text);
    } else if (c.name == "lst2grp") {
      // lst2grp posts no invalid Message-ID: its line shows the one it made.
      EXPECT_TRUE(text.starts_with("message-id=<listgate.")) << text;
    } else {
      EXPECT_TRUE(text.starts_with("message-id=<%s\\x20%n\\x5C\\x01\\x1B[2J\\x7F\\xFF" +
                                   std::string(200 - 14, 'x') + " size="))
          << text;
    }
  }
}

// Escaped to the last of the 200 bytes that are kept.
TEST_P(Log, AMessageIdOfControlBytesIsEscapedWhole) {
  std::string header = "Message-ID: " + std::string(300, '\x01') + "\n" + GetParam().routed;
  std::vector<std::string> lines = run(config("record"), header + "\nbody\n", 0);
  ASSERT_EQ(lines.size(), 1u);
  std::string escaped;
  for (int i = 0; i < 200; ++i) escaped += "\\x01";
  std::string expected = GetParam().name == "lst2grp" ? "message-id=<listgate."
                                                      : "message-id=" + escaped + " size=";
  EXPECT_TRUE(text_of(lines[0], kMailInfo).starts_with(expected)) << lines[0];
}

TEST_P(Log, NoLineWithoutTheKey) {
  for (const std::string& value : {std::string(), std::string("Log no\n"), std::string("Log\n")}) {
    SCOPED_TRACE(value);
    std::string config = GetParam().routes + GetParam().command_key + " record\n" + value + kTestGateway;
    EXPECT_TRUE(run(config, GetParam().routed + "\nbody\n", 0).empty());
  }
}

// A logger that reads nothing, and then none at all: the run neither waits
// nor changes its outcome.
TEST_P(Log, ALoggerThatIsFullOrGoneChangesNothing) {
  int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(filler, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path_.c_str());
  int queued = 0;
  while (::sendto(filler, "filler", 6, 0, reinterpret_cast<struct sockaddr*>(&address),
                  sizeof address) == 6) {
    ++queued;
  }
  ::close(filler);
  std::vector<std::string> lines = run(config("record"), GetParam().routed + "\nbody\n", 0);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(queued));
  for (const std::string& line : lines) EXPECT_EQ(line, "filler");

  logger_.close();
  fs::remove(socket_path_);
  write_file(socket_path_, "");
  EXPECT_TRUE(run(config("record"), GetParam().routed + "\nbody\n", 0).empty());
}

INSTANTIATE_TEST_SUITE_P(BothGateways, Log, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
