#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <cstring>

#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/shared_file.h"
#include "platform/socket.h"

namespace {

std::string by_the_c_library(long long seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  struct tm utc {};
  ::gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

TEST(UtcTime, ReadsAsTheCalendar) {
  const std::pair<long long, std::string> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},     // a leap day of a 400th year
      {4107542399, "2100-02-28T23:59:59Z"},    // and 2100 has none
      {1798151762, "2026-12-24T22:36:02Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(platform::utc_time(seconds).text, text);
}

// Every day from 1900 to 2400 at a time that moves through the day, as the C
// library tells it.
TEST(UtcTime, AgreesWithTheCLibrary) {
  constexpr long long kDay = 24 * 60 * 60;
  for (long long seconds = -2208988800; seconds < 13569465600; seconds += kDay + 3607) {
    ASSERT_EQ(platform::utc_time(seconds).text, by_the_c_library(seconds)) << seconds;
  }
}

namespace fs = std::filesystem;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::alarm(20);  // nothing here may wait; a wait ends the test
    root_ = fs::temp_directory_path() / ("folder-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    write(root_ / "outside" / "file", "precious\n");
  }
  void TearDown() override {
    ::alarm(0);
    fs::remove_all(root_);
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }
  fs::path root_;
};

// What stands at a folder's name: only a directory is opened, at once, and
// a symbolic link is never followed.
TEST_F(FolderTest, OpensOnlyADirectoryAtItsName) {
  struct Case {
    std::string planted;
    bool make;
    std::string refusal;  // empty: opened
  };
  const Case cases[] = {
      {"nothing", false, std::strerror(ENOENT)},
      {"nothing", true, ""},
      {"directory", false, ""},
      {"link to a directory", true, "it is a symbolic link, which is not followed"},
      {"fifo", true, "it is a FIFO, not a directory"},
      {"file", true, "it is a regular file, not a directory"},
  };
  const fs::path at = root_ / "name";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.planted + (test.make ? ", made" : ""));
    fs::remove_all(at);
    if (test.planted == "directory") fs::create_directory(at);
    if (test.planted == "link to a directory") fs::create_directory_symlink(root_ / "outside", at);
    if (test.planted == "fifo") {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }
    if (test.planted == "file") write(at, "x\n");
    std::string failure;
    platform::Folder folder = platform::Folder::open(at.string(), test.make, failure);
    EXPECT_EQ(folder.is_open(), test.refusal.empty()) << failure;
    if (!folder.is_open()) {
      EXPECT_EQ(failure, test.refusal);
      continue;
    }
    struct stat status;
    ASSERT_EQ(::lstat(at.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    if (test.planted == "nothing") {
      EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
  }
  EXPECT_EQ(read(root_ / "outside" / "file"), "precious\n");
}

// Once open, the folder is worked in by its descriptor: a link put at its
// path afterwards leads nothing elsewhere.
TEST_F(FolderTest, WorksInTheFolderOpenedWhateverItsPathLeadsToLater) {
  std::string failure;
  platform::Folder folder = platform::Folder::open((root_ / "ours").string(), true, failure);
  ASSERT_TRUE(folder.is_open()) << failure;
  fs::rename(root_ / "ours", root_ / "moved");
  fs::create_directory_symlink(root_ / "outside", root_ / "ours");
  ASSERT_TRUE(folder.replace_file("file", "new\n", failure)) << failure;
  EXPECT_EQ(read(root_ / "moved" / "file"), "new\n");
  ASSERT_TRUE(folder.rename("file", folder, "renamed"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"renamed"});
  ASSERT_TRUE(folder.remove_file("renamed"));
  EXPECT_TRUE(folder.names().empty());
  EXPECT_EQ(read(root_ / "outside" / "file"), "precious\n");
  // A link planted in it is removed as a link, never what it leads to.
  fs::create_symlink(root_ / "outside" / "file", root_ / "moved" / "link");
  EXPECT_TRUE(folder.remove_file("link"));
  EXPECT_FALSE(folder.remove_folder("absent"));
  EXPECT_EQ(read(root_ / "outside" / "file"), "precious\n");
}

// What stands at NAME.new when a file is replaced: a regular file that a run
// cut short left goes; anything else is refused and left as it is.
TEST_F(FolderTest, ReplacesAFileNeverThroughWhatStandsAtItsNewName) {
  struct Case {
    std::string planted;
    std::string refusal;  // empty: replaced
  };
  const Case cases[] = {
      {"nothing", ""},
      {"a torn file", ""},
      {"a link to a file", "it is a symbolic link, which is not followed"},
      {"a FIFO", "it is a FIFO, not a regular file"},
      {"a directory", "it is a directory, not a regular file"},
  };
  std::string failure;
  platform::Folder folder = platform::Folder::open((root_ / "ours").string(), true, failure);
  ASSERT_TRUE(folder.is_open()) << failure;
  const fs::path file = root_ / "ours" / "mark";
  const fs::path fresh = root_ / "ours" / "mark.new";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.planted);
    write(file, "old\n");
    fs::remove_all(fresh);
    if (test.planted == "a torn file") write(fresh, "ne");
    if (test.planted == "a link to a file") fs::create_symlink(root_ / "outside" / "file", fresh);
    if (test.planted == "a FIFO") {
      ASSERT_EQ(::mkfifo(fresh.c_str(), 0600), 0);
    }
    if (test.planted == "a directory") fs::create_directory(fresh);
    bool replaced = folder.replace_file("mark", "new\n", failure);
    EXPECT_EQ(replaced, test.refusal.empty()) << failure;
    if (replaced) {
      EXPECT_EQ(read(file), "new\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    } else {
      std::string expected = "'";
      expected.append(fresh.string()).append("': ").append(test.refusal);
      EXPECT_EQ(failure, expected);
      EXPECT_EQ(read(file), "old\n");
      EXPECT_TRUE(fs::exists(fs::symlink_status(fresh)));
    }
  }
  EXPECT_EQ(read(root_ / "outside" / "file"), "precious\n");
}

}  // namespace

namespace {

// Every spelling of an address comes out as the one that the certificate
// check compares; a name is no address.
TEST(NumericAddress, EverySpellingOfAnAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"fe80::1%eth0", "fe80::1"},
      {"news.example.org", std::nullopt},
      {"localhost", std::nullopt},
      {"127.0.0.1.example", std::nullopt},
      {"1:2", std::nullopt},
  };
  for (const auto& [host, address] : cases) EXPECT_EQ(platform::numeric_address(host), address) << host;
}

}  // namespace
