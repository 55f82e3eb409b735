#include "nntp/client.h"

#include <gtest/gtest.h>

#include "nntp/connection.h"
#include "platform/platform.h"
#include "platform/socket.h"

#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(ArticleOnTheWire, LineEndsDotsAndTheEnd) {
  struct Case {
    std::string header;
    std::string body;
    LineEnds body_ends;
    std::string wire;
  };
  const Case cases[] = {
      {"A: b\n", "\nbody\n", LineEnds::kCrLf, "A: b\r\n\r\nbody\r\n.\r\n"},
      // CR LF stays as it is, and is not doubled.
      {"A: b\r\n", "\r\nbody\r\n", LineEnds::kCrLf, "A: b\r\n\r\nbody\r\n.\r\n"},
      // A line that begins with a dot gets another; a lone dot too.
      {"A: b\n", "\n.\n..x\n. \n", LineEnds::kCrLf, "A: b\r\n\r\n..\r\n...x\r\n.. \r\n.\r\n"},
      {"A: b\n", "\n.\r\n", LineEnds::kLf, "A: b\r\n\r\n..\r\r\n.\r\n"},
      // A last line without its line end is ended.
      {"A: b\n", "\nlast", LineEnds::kCrLf, "A: b\r\n\r\nlast\r\n.\r\n"},
      {"A: b\n", "\nlast\r", LineEnds::kLf, "A: b\r\n\r\nlast\r\r\n.\r\n"},
      // Only an LF makes a CR before it part of the line end: a last line
      // that stops at a CR keeps it, as a byte of the line.
      {"A: b\r\n", "\r\nlast\r", LineEnds::kCrLf, "A: b\r\n\r\nlast\r\r\n.\r\n"},
      // 8-bit bytes, NUL, a CR inside a line and a long line pass as they are.
      {"A: \xE9t\xE9\n", "\nx\ry\0z\n"s + std::string(5000, 'l') + "\n", LineEnds::kCrLf,
       "A: \xE9t\xE9\r\n\r\nx\ry\0z\r\n"s + std::string(5000, 'l') + "\r\n.\r\n"},
      // Where an LF alone ends a line, a CR before it is the line's: the
      // body's CR CR LF that text reading made CR LF arrives whole. The
      // header's lines end as ever.
      {"A: b\r\n", "\nx\r\ny\r\r\n\r\n", LineEnds::kLf,
       "A: b\r\n\r\nx\r\r\ny\r\r\r\n\r\r\n.\r\n"},
      {"", "", LineEnds::kCrLf, ".\r\n"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(article_on_the_wire(test.header, test.body, test.body_ends), test.wire)
        << test.header << test.body;
  }
}

TEST(DataLines, DotStuffingUndoneAndLinesEndedByLf) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"A: b", "", "body"}, "A: b\n\nbody\n"},
      // A doubled dot loses one; a line of two dots is a line of one.
      {{"..x", "..", "...", ". y"}, ".x\n.\n..\n y\n"},
      // A CR inside a line, 8-bit bytes and NUL pass as they are.
      {{"x\ry", "\xE9t\xE9", "a\0b"s}, "x\ry\n\xE9t\xE9\na\0b\n"s},
      {{""}, "\n"},
  };
  for (const auto& [lines, text] : cases) {
    std::string joined;
    for (const std::string& line : lines) append_data_line(joined, line);
    EXPECT_EQ(joined, text);
  }
}

TEST(GroupStatus, TheNumbersOfA211Reply) {
  struct Case {
    int code;
    std::string line;
    std::optional<GroupStatus> status;
  };
  const Case cases[] = {
      {211, "211 1234 3000234 3002322 misc.test",
       GroupStatus{1234, 3000234, 3002322, "misc.test"}},
      {211, "211 0 4 3 local.empty", GroupStatus{0, 4, 3, "local.empty"}},
      // Blanks between the numbers, and nothing after them.
      {211, "211  2  1   2", GroupStatus{2, 1, 2, ""}},
      {211, "211 9223372036854775807 1 2 g", GroupStatus{9223372036854775807, 1, 2, "g"}},
      // The group's name as it is (names tell case), without what follows.
      {211, "211 3 1 3  Local.Gardening  list follows", GroupStatus{3, 1, 3, "Local.Gardening"}},
      {211, "211 1 2", std::nullopt},
      {211, "211 x 1 2 g", std::nullopt},
      {211, "211 1 2 3x g", std::nullopt},
      {211, "211 -1 2 3 g", std::nullopt},
      {211, "211 99999999999999999999 1 2 g", std::nullopt},
      {211, "211 1 1 9223372036854775808 g", std::nullopt},
      {411, "411 no such group", std::nullopt},
  };
  for (const Case& test : cases) {
    std::optional<GroupStatus> status = group_status(Reply{test.code, test.line});
    ASSERT_EQ(status.has_value(), test.status.has_value()) << test.line;
    if (!status) continue;
    EXPECT_EQ(status->count, test.status->count) << test.line;
    EXPECT_EQ(status->low, test.status->low) << test.line;
    EXPECT_EQ(status->high, test.status->high) << test.line;
    EXPECT_EQ(status->group, test.status->group) << test.line;
  }
}

// A client whose server sends `bytes` and closes its end.
class Served {
 public:
  explicit Served(std::string bytes) {
    platform::File ours;
    if (!platform::socket_pair(ours, theirs_)) std::abort();
    connection_.adopt(std::move(ours), 1000);
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      theirs_.write_all(bytes.data(), bytes.size());
      theirs_.close();
    });
  }
  ~Served() {
    connection_ = Connection();  // unblocks a writer that the client left
    writer_.join();
  }
  NntpClient& nntp() { return nntp_; }
  const std::string& failure() const { return connection_.failure(); }

 private:
  platform::File theirs_;
  std::thread writer_;
  Connection connection_;
  NntpClient nntp_{connection_};
};

TEST(Replies, CodesLinesAndWhatIsNoReply) {
  struct Case {
    std::string bytes;
    int code;
    std::string line;     // the reply's
    std::string failure;  // where code is 0
  };
  const Case cases[] = {
      {"200 ready\r\n", 200, "200 ready", ""},
      {"211\n", 211, "211", ""},
      {"2000 ready\r\n", 0, "2000 ready", "not a reply: '2000 ready'"},
      {"\x01\xFF\r\n", 0, "\x01\xFF", "not a reply: '\\x01\\xFF'"},
      {"200 no line end", 0, "", "the server closed the connection"},
      {"", 0, "", "the server closed the connection"},
      {std::string(kLongestReplyLine, '2') + "\r\n", 0, std::string(kLongestReplyLine, '2'),
       "not a reply: '" + std::string(80, '2') + "'"},
      {std::string(kLongestReplyLine + 1, '2') + "\r\n", 0, "", "a reply line longer than 64 KiB"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.bytes.substr(0, 20));
    Served served(test.bytes);
    Reply reply = served.nntp().reply();
    EXPECT_EQ(reply.code, test.code);
    EXPECT_EQ(reply.line, test.line);
    if (test.code == 0) {
      EXPECT_EQ(served.failure(), test.failure);
    }
  }
}

// Each bound holds to the byte, and what follows a block too large can
// still be read once it is skipped.
TEST(DataBlocks, ReadToTheirBound) {
  const std::string block = "line one\r\n..two\r\n\r\n.\r\n";  // 10 + 7 + 2 bytes
  struct Case {
    std::size_t bound;
    DataEnd end;
    std::string text;
  };
  const Case cases[] = {
      {19, DataEnd::kComplete, "line one\n.two\n\n"},
      {18, DataEnd::kTooLarge, "line one\n.two\n"},
      {16, DataEnd::kTooLarge, "line one\n"},
      {9, DataEnd::kTooLarge, ""},
      {0, DataEnd::kTooLarge, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.bound);
    Served served(block + "205 bye\r\n");
    std::string text;
    EXPECT_EQ(served.nntp().read_text(text, test.bound), test.end);
    EXPECT_EQ(text, test.text);
    if (test.end == DataEnd::kTooLarge) {
      EXPECT_EQ(served.failure(), "more than " + std::to_string(test.bound) +
                                      " bytes of data in one reply");
      EXPECT_TRUE(served.nntp().skip_data());
    }
    EXPECT_EQ(served.nntp().reply().code, 205);
  }
}

TEST(DataBlocks, LinesAndTheirEnds) {
  Served served("a\r\n.b\nc\r\r\n.\r\n");
  std::vector<std::string> lines;
  EXPECT_EQ(served.nntp().read_data(lines, 100), DataEnd::kComplete);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c\r"}));

  Served cut("a\r\nb\r\n");
  std::string text;
  EXPECT_EQ(cut.nntp().read_text(text, 100), DataEnd::kLost);
  EXPECT_EQ(text, "a\nb\n");
  EXPECT_EQ(cut.failure(), "the server closed the connection");
}

// A line far longer than a buffer is skipped without being held.
TEST(DataBlocks, SkipsPastAnEndlessLookingLine) {
  Served served("x\r\n" + std::string(1 << 20, 'y') + "\r\n.\r\n205 bye\r\n");
  std::string text;
  EXPECT_EQ(served.nntp().read_text(text, 1000), DataEnd::kTooLarge);
  EXPECT_EQ(text, "x\n");
  EXPECT_TRUE(served.nntp().skip_data());
  EXPECT_EQ(served.nntp().reply().code, 205);
}

}  // namespace
