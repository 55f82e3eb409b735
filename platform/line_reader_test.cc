/*
 * Checks LineReader together with InputStream on real temporary files. Hand-written cases pin down
 * the length limit, the handling of CR and byte 26, and read errors; a randomized test compares
 * the result with expected_lines(), a simple model that works on the whole input at once.
 * read_lines() writes the input to the fixture's file and collects lines until the reader stops.
 */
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
  // Without a byte 26, find() gives npos and substr() keeps the whole input. The cut comes before
  // the translation, so a CR directly before the byte 26 stays.
  if (mode == Mode::kTextUntilCtrlZ) input = input.substr(0, input.find('\x1A'));
  if (mode != Mode::kUntranslated) {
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
    // An LF past the limit stays in `input` for a later line: with a limit of 3, "abc\n" gives
    // "abc" and then "\n".
    length = std::min(length, max_line);
    lines.push_back(input.substr(0, length));
    input.erase(0, length);
  }
  return lines;
}

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a file.
    path_ = fs::temp_directory_path() / ("line-reader-test-" + std::to_string(::getpid()));
  }
  void TearDown() override { fs::remove(path_); }

  std::vector<std::string> read_lines(const std::string& input, Mode mode, std::size_t max_line,
                                      std::size_t buffer_size) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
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
  // 20001 bytes with the LF: two full lines of 8194 leave 3613, which are 3612 x and the LF.
  std::string long_line = std::string(20000, 'x') + "\n";
  auto lines = read_lines(long_line, Mode::kUntranslated, limit, 256 * 1024);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 8194u);
  EXPECT_EQ(lines[1].size(), 8194u);
  EXPECT_EQ(lines[2], std::string(3612, 'x') + "\n");

  // The limit is used up just before the LF, which therefore becomes a line of its own.
  lines = read_lines(std::string(8194, 'y') + "\nnext", Mode::kUntranslated, limit, 256 * 1024);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(8194, 'y'));
  EXPECT_EQ(lines[1], "\n");
  EXPECT_EQ(lines[2], "next");

  EXPECT_TRUE(read_lines("", Mode::kUntranslated, limit, 256 * 1024).empty());
  EXPECT_TRUE(read_lines("", Mode::kText, limit, 256 * 1024).empty());
}

TEST_F(LineReaderTest, TextModeDropsCarriageReturnBeforeLineFeed) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_lines("a\r\nb\r\n", Mode::kText, 100, 1000), (V{"a\n", "b\n"}));
  EXPECT_EQ(read_lines("a\r\nb\r\n", Mode::kUntranslated, 100, 1000), (V{"a\r\n", "b\r\n"}));
  EXPECT_EQ(read_lines("a\rb\r", Mode::kText, 100, 1000), (V{"a\rb\r"}));
  EXPECT_EQ(read_lines("a\r\r\nb", Mode::kText, 100, 1000), (V{"a\r\n", "b"}));
  // Byte 26 ends only a configuration file.
  EXPECT_EQ(read_lines("a\nb\x1A" "c\r\nd\n", Mode::kText, 100, 1000), (V{"a\n", "b\x1A" "c\n", "d\n"}));
  EXPECT_EQ(read_lines("a\nb\x1A" "c\nd\n", Mode::kTextUntilCtrlZ, 100, 1000), (V{"a\n", "b"}));
  EXPECT_EQ(read_lines("a\nb\x1A" "c\n", Mode::kUntranslated, 100, 1000), (V{"a\n", "b\x1A" "c\n"}));
  EXPECT_EQ(read_lines("a\r\x1A\n", Mode::kTextUntilCtrlZ, 100, 1000), (V{"a\r"}));
  EXPECT_EQ(read_lines("a\r\x1A\n", Mode::kText, 100, 1000), (V{"a\r\x1A\n"}));
  // The explicit lengths are needed because a plain literal would be cut at its NUL.
  EXPECT_EQ(read_lines(std::string("n\0l\r\n", 5), Mode::kText, 100, 1000),
            (V{std::string("n\0l\n", 4)}));
}

// Every input, in both modes, cut into reads at every position a small buffer
// gives, must split exactly as the model does.
TEST_F(LineReaderTest, AgreesWithTheModelAtEveryBufferBoundary) {
  // A fixed seed gives the same inputs on every run of one build, so a failing round can be
  // repeated.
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
    for (Mode mode : {Mode::kUntranslated, Mode::kText, Mode::kTextUntilCtrlZ}) {
      for (std::size_t max_line : {1u, 3u, 7u}) {
        // The smallest buffer is max_line + 1, the least that LineReader allows. Such small
        // buffers force many moves and refills, and split CR LF pairs between reads.
        for (std::size_t extra = 1; extra <= 5; ++extra) {
          ASSERT_EQ(read_lines(input, mode, max_line, max_line + extra),
                    expected_lines(input, mode, max_line))
              << "round " << round << " max_line " << max_line << " extra " << extra;
        }
      }
    }
  }
}

TEST_F(LineReaderTest, ReadErrorIsNotTheEnd) {
  // A directory can be opened for reading, but reading from it fails, so the error comes before
  // any byte arrives.
  platform::InputStream stream(platform::open_for_reading(fs::temp_directory_path().string()),
                               Mode::kUntranslated);
  char buffer[16];
  LineReader reader(stream, buffer, 8);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineReader::Status::kError);
  EXPECT_EQ(reader.next(line), LineReader::Status::kError);
}

}  // namespace
