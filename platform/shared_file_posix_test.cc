/*
 * Tries platform::open_shared_file() and platform::read_bounded() on real files in a folder of its
 * own under the temporary directory. The fixture makes that folder afresh for each test, with a
 * file "target" whose unchanged bytes show later that no open wrote through a link. One test walks
 * a table: it plants something at "name", opens it for one use, then checks either the refusal or
 * the open descriptor. The other writes files around a size limit and reads them back, then reads
 * a device that has no end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/shared_file.h"

namespace {

namespace fs = std::filesystem;
using platform::SharedUse;

class SharedFileTest : public ::testing::Test {
 protected:
  // An open that hangs, on a FIFO without a peer for instance, cannot be failed from inside the
  // test. SIGALRM's default action ends the whole process instead, and TearDown() calls the alarm
  // off.
  void SetUp() override {
    // Every open here is to return at once; one that waits ends the test.
    ::alarm(20);
    // The process number keeps runs at the same time apart. Numbers are used again, so what a
    // killed run left under this name is removed first.
    folder_ = fs::temp_directory_path() / ("shared-file-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(folder_ / "target") << "target\n";
  }
  void TearDown() override {
    ::alarm(0);
    fs::remove_all(folder_);
  }

  // Makes what `planted` names at "name".
  void plant(const std::string& planted) const {
    fs::path at = folder_ / "name";
    // A word that matches no branch plants nothing, which is how the "nothing" rows get a free
    // name; a misspelt word in the table would do the same, silently.
    if (planted == "file") {
      std::ofstream(at) << "ours\n";
    } else if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else if (planted == "directory") {
      fs::create_directory(at);
    } else if (planted == "link to a file") {
      fs::create_symlink(folder_ / "target", at);
    } else if (planted == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", at);
    } else if (planted == "dangling link") {
      // Nothing creates "absent", so its existence at the end of the test would mean that an open
      // went through this link.
      fs::create_symlink(folder_ / "absent", at);
    } else if (planted == "hard link") {
      fs::create_hard_link(folder_ / "target", at);
    } else if (planted == "socket") {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un address {};
      address.sun_family = AF_UNIX;
      std::string path = at.string();
      ASSERT_LT(path.size(), sizeof address.sun_path);
      // copy() adds no terminating zero: it comes from the zeroed address, and the strict
      // comparison above keeps a byte for it.
      path.copy(address.sun_path, path.size());
      // bind() makes the name in the folder. Closing the descriptor does not remove it, so the
      // socket still stands there when the test opens it.
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
  }

  std::string target() const {
    std::ostringstream bytes;
    bytes << std::ifstream(folder_ / "target").rdbuf();
    return bytes.str();
  }

  fs::path folder_;
};

// Each use of each thing that can stand at a name: opened where a regular
// file of our own is there (or may be made), else refused with a line that
// names what is there, at once, and nothing written through it.
TEST_F(SharedFileTest, OpensOnlyARegularFileWithoutWaiting) {
  struct Case {
    std::string planted;
    SharedUse use;
    std::string refusal;  // empty: opened
  };
  const std::string kFifo = "it is a FIFO, not a regular file";
  const std::string kDirectory = "it is a directory, not a regular file";
  const std::string kLink = "it is a symbolic link, which is not followed";
  const std::string kDevice = "it is a character device, not a regular file";
  const std::string kSocket = "it is a socket, not a regular file";
  // The two names are "target" and "name", since plant() links the second to the first.
  const std::string kHardLink = "it has 2 names (hard links), and is written only where it has one";
  const Case cases[] = {
      {"file", SharedUse::kRead, ""},
      {"file", SharedUse::kReadThroughLink, ""},
      {"file", SharedUse::kAppend, ""},
      {"file", SharedUse::kCreate, std::strerror(EEXIST)},
      {"nothing", SharedUse::kRead, std::strerror(ENOENT)},
      {"nothing", SharedUse::kReadThroughLink, std::strerror(ENOENT)},
      {"nothing", SharedUse::kAppend, ""},
      {"nothing", SharedUse::kCreate, ""},
      {"fifo", SharedUse::kRead, kFifo},
      {"fifo", SharedUse::kReadThroughLink, kFifo},
      {"fifo", SharedUse::kAppend, kFifo},
      {"fifo", SharedUse::kCreate, kFifo},
      {"directory", SharedUse::kRead, kDirectory},
      {"directory", SharedUse::kReadThroughLink, kDirectory},
      {"directory", SharedUse::kAppend, kDirectory},
      {"link to a file", SharedUse::kRead, kLink},
      {"link to a file", SharedUse::kReadThroughLink, ""},
      {"link to a file", SharedUse::kAppend, kLink},
      {"link to a file", SharedUse::kCreate, kLink},
      {"link to /dev/zero", SharedUse::kRead, kLink},
      {"link to /dev/zero", SharedUse::kReadThroughLink, kDevice},
      {"link to /dev/zero", SharedUse::kAppend, kLink},
      {"dangling link", SharedUse::kAppend, kLink},
      {"dangling link", SharedUse::kCreate, kLink},
      {"hard link", SharedUse::kRead, ""},
      {"hard link", SharedUse::kAppend, kHardLink},
      {"socket", SharedUse::kRead, kSocket},
      {"socket", SharedUse::kAppend, kSocket},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.planted + ", use " + std::to_string(static_cast<int>(test.use)));
    // Removes a planted link itself and not what it points to, so "target" lasts through all rows.
    fs::remove_all(folder_ / "name");
    plant(test.planted);
    std::string failure;
    platform::File file =
        platform::open_shared_file((folder_ / "name").string(), test.use, failure);
    EXPECT_EQ(file.is_open(), test.refusal.empty()) << failure;
    if (!file.is_open()) {
      EXPECT_EQ(failure, test.refusal);
      EXPECT_NE(file.error(), 0);
      if (test.use == SharedUse::kCreate) {
        // The number stays EEXIST even where the text says more: a FIFO in the way gives the FIFO
        // line and EEXIST.
        EXPECT_EQ(file.error(), EEXIST);
      }
      continue;
    }
    if (test.use == SharedUse::kAppend || test.use == SharedUse::kCreate) {
      EXPECT_TRUE(file.write_all("more\n", 5));
    } else {
      char byte;
      // One byte is there in each row that gets here, from "ours\n" or "target\n".
      EXPECT_EQ(file.read(&byte, 1), 1);
    }
    struct stat status;
    ASSERT_EQ(::fstat(file.descriptor(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    if (test.planted == "nothing") {
      // Only a file that the open itself made has a mode to check; the planted ones got theirs
      // from the umask.
      EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // Blocking again, as any file, and never handed to a program.
    EXPECT_EQ(::fcntl(file.descriptor(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(file.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(target(), "target\n");  // never written through a link
  EXPECT_FALSE(fs::exists(folder_ / "absent"));
}

TEST_F(SharedFileTest, ReadsARecordOfBoundedSize) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  // The limit itself is still allowed: 10 bytes pass a limit of 10, and 11 do not.
  const Case cases[] = {{0, 10, true},       {10, 10, true},        {11, 10, false},
                        {40000, 40000, true}, {40001, 40000, false}, {5, 0, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.size) + " bytes, limit " + std::to_string(test.limit));
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened below.
    std::ofstream(folder_ / "name", std::ios::trunc) << std::string(test.size, 'x');
    std::string failure;
    platform::File file =
        platform::open_shared_file((folder_ / "name").string(), SharedUse::kRead, failure);
    ASSERT_TRUE(file.is_open()) << failure;
    std::string bytes;
    EXPECT_EQ(platform::read_bounded(file, test.limit, bytes, failure), test.read);
    if (test.read) {
      EXPECT_EQ(bytes, std::string(test.size, 'x'));
    } else {
      EXPECT_EQ(failure, "it holds more than " + std::to_string(test.limit) + " bytes");
    }
  }
  // A device that never ends stops at the limit, too.
  platform::File zero = platform::open_for_reading("/dev/zero");
  std::string bytes;
  std::string failure;
  // The size that the system reports for a device says nothing of how much it yields, so the limit
  // has to be kept by counting what is read.
  EXPECT_FALSE(platform::read_bounded(zero, 100000, bytes, failure));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
