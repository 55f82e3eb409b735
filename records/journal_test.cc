#include "records/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = "journal-test-";
    folder_ = fs::temp_directory_path() / name.append(std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(folder_);
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ostringstream bytes;
    bytes << std::ifstream(folder_ / name, std::ios::binary).rdbuf();
    return bytes.str();
  }
  // The lines of the journal whose time is `since` or later.
  std::vector<std::string> lines(long long since = 0) const {
    std::vector<std::string> texts;
    std::string failure;
    EXPECT_TRUE(scan_journal(folder_.string(), since, [&](const JournalLine& line) {
      texts.emplace_back(line.text);
    }, failure)) << failure;
    return texts;
  }

  fs::path folder_;
};

std::string line(const std::string& outcome, const std::string& id, std::size_t padding = 0) {
  return "time=2026-12-20T10:00:00Z outcome=" + outcome + " message-id=" + id +
         " size=10 handoff=exited-0 status=0 reason=" + std::string(padding, 'r') + "\n";
}

// Only a day's file holds lines: another beside the days is not read.
TEST_F(JournalTest, OnlyTheDaysFilesAreRead) {
  write("20261201", line("mailed", "<old@x>"));
  write("notes", line("mailed", "<notes@x>"));
  write("2026120", line("mailed", "<short@x>"));
  std::string day = line("mailed", "<old@x>");
  day.pop_back();
  EXPECT_EQ(lines(), std::vector<std::string>{day});
}

// A folder not made yet holds no lines, where the directory that is to
// hold it is there; where that is missing too, the journal cannot be read.
TEST_F(JournalTest, AFolderNotMadeYetHoldsNoLines) {
  fs::create_directories(folder_);
  std::string failure;
  bool used = false;
  auto use = [&](const JournalLine&) { used = true; };
  EXPECT_TRUE(scan_journal((folder_ / "missing").string(), 0, use, failure)) << failure;
  EXPECT_FALSE(used);
  EXPECT_FALSE(scan_journal((folder_ / "none" / "journal").string(), 0, use, failure));
  EXPECT_EQ(failure, "Couldn't read journal folder '" + (folder_ / "none" / "journal").string() +
                         "': No such file or directory");
}

// A day larger than any buffer, of lines of many lengths, one of them longer
// than 64 KiB: each line is read back whole, wherever the pieces in which
// the file is read cut it.
TEST_F(JournalTest, ReadsADayOfAnySizeLineByLine) {
  std::string day;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 1500; ++i) {
    ids.push_back(std::string("<").append(std::to_string(i)).append("@x>"));
    day += line("mailed", ids.back(), i == 750 ? 70000 : i * 7 % 113);
  }
  write("20261220", day + "time=2026-12-20T10:00:00Z outcome=mailed message-id=<cut@x>");
  std::vector<std::string> read = lines();
  ASSERT_EQ(read.size(), ids.size() + 1);
  for (std::size_t i = 0, start = 0; i < ids.size(); ++i) {
    std::size_t end = day.find('\n', start);
    ASSERT_EQ(read[i], day.substr(start, end - start)) << i;
    start = end + 1;
  }
  EXPECT_EQ(JournalLine{read[750]}.value("reason").size(), 70000u);
  EXPECT_EQ(read.back(), "time=2026-12-20T10:00:00Z outcome=mailed message-id=<cut@x>");
}

// Old days go when a day's file is begun, and only then: an empty file is a
// day whose first run ended before its line.
TEST_F(JournalTest, OldDaysGoOnlyWhenADayBegins) {
  JournalSettings settings{folder_.string(), 30};
  const std::string today = journal_day(std::time(nullptr));
  std::string failure;
  for (const std::string& begun : {std::string(), line("mailed", "<a@x>")}) {
    write("20000101", line("mailed", "<old@x>"));
    write(today, begun);
    Journal journal;
    ASSERT_TRUE(journal.open(settings, failure)) << failure;
    ASSERT_TRUE(journal.append(line("mailed", "<b@x>"), true, failure)) << failure;
    EXPECT_EQ(fs::exists(folder_ / "20000101"), !begun.empty());
    EXPECT_EQ(read(today), begun + line("mailed", "<b@x>"));
  }
  // The first run of all makes the folder.
  fs::remove_all(folder_);
  Journal journal;
  ASSERT_TRUE(journal.open(settings, failure)) << failure;
  ASSERT_TRUE(journal.append(line("mailed", "<c@x>"), true, failure)) << failure;
  EXPECT_EQ(read(today), line("mailed", "<c@x>"));
}

}  // namespace
