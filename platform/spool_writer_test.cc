#include "platform/spool_writer.h"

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

// Pieces of many lengths, shorter and longer than each buffer, whose bytes
// tell where they came from.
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
  for (std::size_t buffer_size : {1uL, 7uL, 64uL, 4096uL, 256uL * 1024}) {
    for (std::size_t total : {0uL, 1uL, buffer_size - 1, buffer_size, buffer_size + 1,
                              3 * buffer_size + 1, 20 * buffer_size + 5}) {
      SCOPED_TRACE(testing::Message() << "buffer " << buffer_size << ", message " << total);
      platform::File file = create();
      ASSERT_TRUE(file.is_open());
      std::vector<char> buffer(buffer_size);
      std::string expected;
      SpoolWriter writer(file, buffer);
      for (const std::string& piece : pieces_of(total)) {
        writer.write(piece);
        expected += piece;
      }
      EXPECT_FALSE(writer.failed());
      EXPECT_TRUE(writer.finish());
      EXPECT_FALSE(file.is_open());
      EXPECT_EQ(contents(), expected);
    }
  }
}

TEST_F(SpoolWriterTest, FailedWriteIsReportedAtOnceOrByFinish) {
  const std::size_t buffer_size = 4096;
  struct Case {
    std::size_t total;
    bool failed_before_finish;  // a full buffer has been written
  };
  const Case cases[] = {{1, false}, {buffer_size - 1, false}, {buffer_size, true},
                        {100 * buffer_size, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.total << " bytes");
    platform::File full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    std::vector<char> buffer(buffer_size);
    SpoolWriter writer(full, buffer);
    writer.write(std::string(test.total, 'x'));
    EXPECT_EQ(writer.failed(), test.failed_before_finish);
    EXPECT_FALSE(writer.finish());
    EXPECT_TRUE(writer.failed());
  }
}

// Some file systems (a full quota on NFS) report a failed write only when the
// file is closed: a failed close fails the spool file, also when nothing was
// left in the buffer.
TEST_F(SpoolWriterTest, FailedCloseIsAFailedWrite) {
  for (std::size_t total : {0uL, 4096uL}) {
    SCOPED_TRACE(testing::Message() << total << " bytes");
    platform::File file = create();
    ASSERT_TRUE(file.is_open());
    std::vector<char> buffer(4096);
    SpoolWriter writer(file, buffer);
    writer.write(std::string(total, 'x'));
    ASSERT_FALSE(writer.failed());
    // Closed behind the writer's back, so that its own close fails.
    ASSERT_EQ(::close(file.descriptor()), 0);
    EXPECT_FALSE(writer.finish());
  }
}

}  // namespace
