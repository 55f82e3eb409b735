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
  // Odd sizes leave a byte of the buffer unused; 2 gives halves of one byte.
  for (std::size_t buffer_size : std::vector<std::size_t>{2, 7, 64, 4096, 512 * 1024}) {
    const std::size_t half = buffer_size / 2;
    for (std::size_t total :
         std::vector<std::size_t>{0, 1, half - 1, half, half + 1, 3 * buffer_size + 1,
                                  20 * buffer_size + 5}) {
      SCOPED_TRACE(testing::Message() << "buffer " << buffer_size << ", message " << total);
      platform::File file = create();
      ASSERT_TRUE(file.is_open());
      std::vector<char> buffer(buffer_size);
      std::string expected;
      {
        SpoolWriter writer(file, buffer);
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
  // Less than a half is written by finish() itself; from three halves on the
  // failure of the first, written in the background, has shown.
  for (std::size_t total : std::vector<std::size_t>{1, buffer_size / 2 - 1, 3 * buffer_size / 2, 100 * buffer_size}) {
    SCOPED_TRACE(total);
    platform::File full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    std::vector<char> buffer(buffer_size);
    SpoolWriter writer(full, buffer);
    writer.write(std::string(total, 'x'));
    EXPECT_EQ(writer.failed(), total >= 3 * buffer_size / 2);
    EXPECT_FALSE(writer.finish());
    EXPECT_TRUE(writer.failed());
  }
}

TEST_F(SpoolWriterTest, WriterLeftWithoutFinishWaitsForItsThread) {
  platform::File file = create();
  std::vector<char> buffer(64);
  {
    SpoolWriter writer(file, buffer);
    writer.write(std::string(1000, 'y'));
  }
  // Every full half was written; the rest was never asked for.
  EXPECT_EQ(contents(), std::string(992, 'y'));
}

}  // namespace
