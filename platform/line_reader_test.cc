#include "platform/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Mode = platform::InputStream::Mode;

// What a C runtime's text stream and line read make of `input`.
std::vector<std::string> expected_lines(std::string input, Mode mode, std::size_t max_line) {
  if (mode == Mode::kText) {
    input = input.substr(0, input.find('\x1A'));
    std::string translated;
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
      translated.push_back(input[i]);
    }
    input = translated;
  }
  std::vector<std::string> lines;
  while (!input.empty()) {
    std::size_t line_feed = input.find('\n');
    std::size_t length = line_feed == std::string::npos ? input.size() : line_feed + 1;
    length = std::min(length, max_line);
    lines.push_back(input.substr(0, length));
    input.erase(0, length);
  }
  return lines;
}

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("line-reader-test-" + std::to_string(::getpid()));
  }
  void TearDown() override { fs::remove(path_); }

  std::vector<std::string> read_lines(const std::string& input, Mode mode, std::size_t max_line,
                                      std::size_t buffer_size) {
    std::ofstream(path_, std::ios::binary).write(input.data(),
                                                 static_cast<std::streamsize>(input.size()));
    platform::InputStream stream(platform::open_for_reading(path_.string()), mode);
    std::vector<char> buffer(buffer_size);
    LineReader reader(stream, buffer, max_line);
    std::vector<std::string> lines;
    std::string_view line;
    LineReader::Status status;
    while ((status = reader.next(line)) == LineReader::Status::kLine) lines.emplace_back(line);
    EXPECT_EQ(status, LineReader::Status::kEnd);
    EXPECT_EQ(reader.next(line), LineReader::Status::kEnd);
    return lines;
  }

  fs::path path_;
};

TEST_F(LineReaderTest, SplitsAtLineFeedsAndTheLengthLimit) {
  const std::size_t limit = 8194;
  std::string long_line = std::string(20000, 'x') + "\n";
  auto lines = read_lines(long_line, Mode::kUntranslated, limit, 256 * 1024);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 8194u);
  EXPECT_EQ(lines[1].size(), 8194u);
  EXPECT_EQ(lines[2], std::string(3612, 'x') + "\n");

  lines = read_lines(std::string(8194, 'y') + "\nnext", Mode::kUntranslated, limit, 256 * 1024);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(8194, 'y'));
  EXPECT_EQ(lines[1], "\n");
  EXPECT_EQ(lines[2], "next");

  EXPECT_TRUE(read_lines("", Mode::kUntranslated, limit, 256 * 1024).empty());
  EXPECT_TRUE(read_lines("", Mode::kText, limit, 256 * 1024).empty());
}

TEST_F(LineReaderTest, TextModeDropsCarriageReturnBeforeLineFeedAndStopsAtByte26) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_lines("a\r\nb\r\n", Mode::kText, 100, 1000), (V{"a\n", "b\n"}));
  EXPECT_EQ(read_lines("a\r\nb\r\n", Mode::kUntranslated, 100, 1000), (V{"a\r\n", "b\r\n"}));
  EXPECT_EQ(read_lines("a\rb\r", Mode::kText, 100, 1000), (V{"a\rb\r"}));
  EXPECT_EQ(read_lines("a\nb\x1A" "c\nd\n", Mode::kText, 100, 1000), (V{"a\n", "b"}));
  EXPECT_EQ(read_lines("a\nb\x1A" "c\n", Mode::kUntranslated, 100, 1000), (V{"a\n", "b\x1A" "c\n"}));
  EXPECT_EQ(read_lines("a\r\x1A\n", Mode::kText, 100, 1000), (V{"a\r"}));
  EXPECT_EQ(read_lines(std::string("n\0l\r\n", 5), Mode::kText, 100, 1000),
            (V{std::string("n\0l\n", 4)}));
}

// Every input, in both modes, cut into reads at every position a small buffer
// gives, must split exactly as the model does.
TEST_F(LineReaderTest, AgreesWithTheModelAtEveryBufferBoundary) {
  std::mt19937 random(2026);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\x1A', '\0'};
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<std::size_t> length(0, 120);
  for (int round = 0; round < 300; ++round) {
    std::string input;
    for (std::size_t n = length(random); n > 0; --n) {
      int choice = pick(random);
      // Keep byte 26 rare so that text mode still sees long inputs.
      if (choice == 4 && random() % 8 != 0) choice = 0;
      input.push_back(alphabet[choice]);
    }
    for (Mode mode : {Mode::kUntranslated, Mode::kText}) {
      for (std::size_t max_line : {1u, 3u, 7u}) {
        for (std::size_t extra = 1; extra <= 5; ++extra) {
          ASSERT_EQ(read_lines(input, mode, max_line, max_line + extra),
                    expected_lines(input, mode, max_line))
              << "round " << round << " max_line " << max_line << " extra " << extra;
        }
      }
    }
  }
}

TEST(LineStartsTest, MatchesTheLinesThatBeginWithATextByItsFirstBytes) {
  LineStarts starts;
  for (std::string_view text : {"From", "To:", "X", "To:"}) starts.add(text);
  struct Case {
    std::string_view line;  // at least LineStarts::kBytes bytes
    bool matches;
  };
  const Case cases[] = {
      {"From x", true}, {"Frog\n", true},  // only the first kBytes bytes count
      {"Frx\n", false}, {"from", false},   {"To: a", true}, {"Toe", false},
      {"T\nTo", false}, {"X\nY", true},    // a short text matches whatever follows it
      {"Y\nX", false},  {" To", false},
  };
  for (const Case& c : cases) EXPECT_EQ(starts.may_begin(c.line.data()), c.matches) << c.line;

  // More texts than groups: each still matches.
  const std::string_view many[] = {"Aa:", "Bb:", "Cc:", "Dd:", "Ee:",
                                   "Ff:", "Gg:", "Hh:", "Ii:", "Jj:"};
  for (std::string_view text : many) starts.add(text);
  for (std::string_view text : many) EXPECT_TRUE(starts.may_begin(text.data())) << text;
  EXPECT_TRUE(starts.may_begin("From"));
  EXPECT_FALSE(starts.may_begin("Zz:"));
}

// copy_run() over random lines, some too long and some beginning with a text,
// must end where the model says: at the first line that is not whole, is too
// long, begins with a text, begins within the last kBytes buffered bytes, or
// does not fit in the room it is given. Limits below and above 64 bytes:
// lines looked at one by one, and by blocks.
TEST_F(LineReaderTest, CopyRunEndsAtTheFirstLineThatMayChange) {
  LineStarts starts;
  for (std::string_view text : {"From", "To:", "X"}) starts.add(text);
  const std::string_view beginnings[] = {"From ", "Fro", "To:", "X", "Tx", "a", " ", "\n"};
  std::mt19937 random(2026);
  std::uniform_int_distribution<std::size_t> pick(0, 3);  // a stop among the first four
  for (int round = 0; round < 2000; ++round) {
    std::size_t limit = round % 2 == 0 ? 40 : 100;
    std::uniform_int_distribution<std::size_t> length(0, limit + 2);
    std::string body;
    std::size_t expected = std::string::npos;
    auto stop_every = static_cast<unsigned>(1 + round % 50);
    while (body.size() < 600) {
      bool stop = random() % stop_every == 0;
      std::string line(stop ? beginnings[pick(random)] : beginnings[4 + pick(random)]);
      if (line != "\n") line.resize(std::max(line.size(), length(random)), 'y');
      if (line.back() != '\n') line += '\n';
      if (expected == std::string::npos && (stop || line.size() > limit)) expected = body.size();
      body += line;
    }
    std::size_t cut = 1 + random() % body.size();  // the bytes that are buffered
    body.resize(cut);
    std::size_t whole = body.rfind('\n') == std::string::npos ? 0 : body.rfind('\n') + 1;
    expected = std::min(expected, whole);
    // A line that begins within the last kBytes buffered bytes ends the run.
    if (cut < LineStarts::kBytes) {
      expected = 0;
    } else {
      std::size_t lf = body.find('\n', cut - LineStarts::kBytes);
      if (lf != std::string::npos) expected = std::min(expected, lf + 1);
    }

    // Room for the whole body, or for a random part of it.
    std::size_t room = round % 3 == 0 ? body.size() + 64 : random() % (body.size() + 1);
    if (room < expected) {
      std::size_t lf = body.rfind('\n', room == 0 ? std::string::npos : room - 1);
      expected = room == 0 || lf == std::string::npos ? 0 : lf + 1;
    }

    std::string input = "first\n" + body;
    std::ofstream(path_, std::ios::binary).write(input.data(),
                                                 static_cast<std::streamsize>(input.size()));
    platform::InputStream stream(platform::open_for_reading(path_.string()), Mode::kUntranslated);
    std::vector<char> buffer(input.size() + limit);
    LineReader reader(stream, buffer, limit);
    std::string_view line;
    ASSERT_EQ(reader.next(line), LineReader::Status::kLine);
    std::vector<char> into(room);
    std::size_t run = reader.copy_run(starts, into);
    ASSERT_EQ(run, expected) << "round " << round;
    ASSERT_EQ(std::string_view(into.data(), run), std::string_view(body).substr(0, expected))
        << "round " << round;
    // The lines after the run are read as before.
    std::string rest;
    while (reader.next(line) == LineReader::Status::kLine) rest += line;
    ASSERT_EQ(rest, body.substr(expected)) << "round " << round;
  }
}

TEST_F(LineReaderTest, ReadErrorIsNotTheEnd) {
  platform::InputStream stream(platform::open_for_reading(fs::temp_directory_path().string()),
                               Mode::kUntranslated);
  char buffer[16];
  LineReader reader(stream, buffer, 8);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineReader::Status::kError);
  EXPECT_EQ(reader.next(line), LineReader::Status::kError);
}

}  // namespace
