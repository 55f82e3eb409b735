#include "frame/spool_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SpoolWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("spool-writer-test-" + std::to_string(::getpid()));
  }
  void TearDown() override { fs::remove(path_); }

  platform::File create() const {
    return platform::File(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }

  std::string contents() const {
    std::ostringstream bytes;
    bytes << std::ifstream(path_, std::ios::binary).rdbuf();
    return bytes.str();
  }

  fs::path path_;
};

// Pieces of many lengths, shorter and longer than a half and the whole of
// each buffer, whose bytes tell where they came from.
std::vector<std::string> pieces_of(std::size_t total) {
  static const std::size_t kLengths[] = {1, 0, 5, 17, 2, 64, 31, 300, 4096, 3, 70000, 9};
  std::vector<std::string> pieces;
  std::size_t written = 0;
  for (std::size_t i = 0; written < total; ++i) {
    std::size_t length = std::min(kLengths[i % std::size(kLengths)], total - written);
    std::string piece(length, '\0');
    for (std::size_t j = 0; j < length; ++j) piece[j] = static_cast<char>('a' + (written + j) % 23);
    pieces.push_back(piece);
    written += length;
  }
  return pieces;
}

TEST_F(SpoolWriterTest, WritesEveryByteInOrderWhateverTheBufferAndPieces) {
  struct Case {
    std::size_t buffer_size;  // odd sizes leave a byte unused; 2 gives halves of one byte
    std::size_t halves_before_background;
  };
  const Case cases[] = {{2, 0}, {7, 0}, {64, 0}, {4096, 0}, {512 * 1024, 0},
                        {7, 3}, {64, 3}, {4096, 3}, {512 * 1024, 3}};
  for (const Case& test : cases) {
    const std::size_t half = test.buffer_size / 2;
    for (std::size_t total : {0uL, 1uL, half - 1, half, half + 1, 3 * test.buffer_size + 1,
                              20 * test.buffer_size + 5}) {
      SCOPED_TRACE(testing::Message() << "buffer " << test.buffer_size << ", message " << total
                                      << ", halves before the thread "
                                      << test.halves_before_background);
      platform::File file = create();
      ASSERT_TRUE(file.is_open());
      std::vector<char> buffer(test.buffer_size);
      std::string expected;
      {
        SpoolWriter writer(file, buffer, test.halves_before_background);
        for (const std::string& piece : pieces_of(total)) {
          writer.write(piece);
          expected += piece;
        }
        EXPECT_FALSE(writer.failed());
        EXPECT_TRUE(writer.finish());
      }
      EXPECT_FALSE(file.is_open());
      EXPECT_EQ(contents(), expected);
    }
  }
}

TEST_F(SpoolWriterTest, FailedWriteIsReportedWhetherOrNotInTheBackground) {
  const std::size_t buffer_size = 4096;
  const std::size_t half = buffer_size / 2;
  struct Case {
    std::size_t total;
    std::size_t halves_before_background;
    bool failed_before_finish;
  };
  const Case cases[] = {
      // Less than a half is written by finish() itself.
      {1, 0, false},
      {half - 1, 0, false},
      // From three halves on, the failure of the first, written in the
      // background, has shown.
      {3 * half, 0, true},
      {100 * buffer_size, 0, true},
      // A half written by the caller fails at once.
      {half, SpoolWriter::kHalvesBeforeBackground, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.total << " bytes");
    platform::File full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    std::vector<char> buffer(buffer_size);
    SpoolWriter writer(full, buffer, test.halves_before_background);
    writer.write(std::string(test.total, 'x'));
    EXPECT_EQ(writer.failed(), test.failed_before_finish);
    EXPECT_FALSE(writer.finish());
    EXPECT_TRUE(writer.failed());
  }
}

TEST_F(SpoolWriterTest, WriterLeftWithoutFinishWaitsForItsThread) {
  platform::File file = create();
  std::vector<char> buffer(64);
  {
    SpoolWriter writer(file, buffer, 0);
    writer.write(std::string(1000, 'y'));
  }
  // Every full half was written; the rest was never asked for.
  EXPECT_EQ(contents(), std::string(992, 'y'));
}

}  // namespace
