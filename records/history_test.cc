#include "records/history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/journal.h"

namespace {

namespace fs = std::filesystem;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("history-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string line(const std::string& id, const std::string& outcome,
                          const std::string& time = "2027-01-02T10:00:00Z") {
    return "time=" + time + " outcome=" + outcome + " message-id=" + id + " size=10\n";
  }
  void append(const std::string& day, const std::string& text) const {
    std::ofstream(folder_ / day, std::ios::binary | std::ios::app) << text;
  }
  // Whether a History opened now holds `id` as `outcome`.
  bool holds(const std::string& id, const std::string& outcome, bool every_day = true) const {
    History history;
    std::string failure;
    EXPECT_TRUE(history.open(folder_.string(), every_day, 30, failure)) << failure;
    bool held = false;
    EXPECT_TRUE(history.holds(id, outcome, held, failure)) << failure;
    return held;
  }
  // What the store tells of `id`: "DAY OUTCOME TIME" for each line, and the
  // line itself where its offset and length find it in the day file.
  std::vector<std::string> lines_of(const std::string& id) const {
    Store store;
    std::string failure;
    EXPECT_TRUE(store.open(folder_.string(), false, failure)) << failure;
    std::vector<std::string> found;
    auto txn = store.read(failure);
    EXPECT_TRUE(txn) << failure;
    if (!txn) return found;
    EXPECT_TRUE(history_lines(*txn, id, [&](const HistoryLine& recorded) {
      std::ifstream day(folder_ / recorded.day, std::ios::binary);
      std::string text(recorded.length, '\0');
      day.seekg(static_cast<std::streamoff>(recorded.offset));
      day.read(text.data(), static_cast<std::streamsize>(text.size()));
      found.push_back(recorded.day + " " + std::string(recorded.outcome) + " " +
                      std::to_string(recorded.seconds) + " " + text);
    }, failure)) << failure;
    return found;
  }

  fs::path folder_;
};

TEST_F(HistoryTest, ATextJournalWithoutAStoreIsReadIntoItOnce) {
  append("20270101", line("<a@x>", "mailed", "2027-01-01T09:00:00Z") + "garbage without words\n");
  append("20270102", line("<b@x>", "filed") + line("<a@x>", "repeat"));
  EXPECT_TRUE(holds("<a@x>", "mailed"));
  EXPECT_TRUE(holds("<b@x>", "filed"));
  EXPECT_FALSE(holds("<b@x>", "mailed"));
  EXPECT_FALSE(holds("<c@x>", "mailed"));
  EXPECT_EQ(lines_of("<a@x>"),
            (std::vector<std::string>{
                "20270101 mailed 1798794000 " + line("<a@x>", "mailed", "2027-01-01T09:00:00Z"),
                "20270102 repeat 1798884000 " + line("<a@x>", "repeat")}));
}

TEST_F(HistoryTest, LinesTheStoreMissedAreReadFromWhereItStopped) {
  append("20270102", line("<a@x>", "mailed"));
  EXPECT_TRUE(holds("<a@x>", "mailed"));
  // A run killed between its line and its record; then one cut short.
  append("20270102", line("<b@x>", "mailed"));
  append("20270102", "time=2027-01-02T11:00:00Z outcome=mailed message-id=<torn@x>");
  EXPECT_TRUE(holds("<b@x>", "mailed"));
  EXPECT_TRUE(holds("<torn@x>", "mailed"));
  // The torn line ended, and a line after it: both found, once each.
  append("20270102", "\n");
  append("20270102", line("<c@x>", "mailed"));
  EXPECT_TRUE(holds("<c@x>", "mailed"));
  EXPECT_EQ(lines_of("<torn@x>").size(), 1u);
  EXPECT_EQ(lines_of("<b@x>").size(), 1u);
}

TEST_F(HistoryTest, ARecordKeepsTheStoreInStepWithItsDay) {
  append("20270102", line("<a@x>", "mailed"));
  const std::string text = line("<b@x>", "mailed");
  {
    History history;
    std::string failure;
    ASSERT_TRUE(history.open(folder_.string(), true, 30, failure)) << failure;
    const std::size_t offset = fs::file_size(folder_ / "20270102");
    append("20270102", text);
    ASSERT_TRUE(history.record("<b@x>", 1798884000, "mailed", "20270102", offset, text.size(),
                               Durability::kSynced, failure))
        << failure;
    bool held = false;
    ASSERT_TRUE(history.holds("<b@x>", "mailed", held, failure)) << failure;
    EXPECT_TRUE(held);
  }  // closed: the store is opened again below, and a process opens it once
  EXPECT_EQ(lines_of("<b@x>"), std::vector<std::string>{"20270102 mailed 1798884000 " + text});
}

// How far the store holds the day file `day` read: its "history-covered"
// offset; -1 where it holds none.
long long covered_in(const fs::path& folder, const std::string& day) {
  Store store;
  std::string failure;
  EXPECT_TRUE(store.open(folder.string(), false, failure)) << failure;
  auto txn = store.read(failure);
  EXPECT_TRUE(txn) << failure;
  std::string_view value;
  if (!txn || !txn->get(kHistoryCoveredTable, day, value, failure)) return -1;
  return std::stoll(std::string(value));
}

// The covered offset is the end of the day's last whole line, whoever
// recorded it (the catch-up or a run's record), so that the next open reads
// exactly the lines after it: a line appended by hand, once, at its place.
TEST_F(HistoryTest, TheCoveredOffsetIsWhereTheDaysLastWholeLineEnds) {
  const std::string day = "20270102";
  const std::string a = line("<a@x>", "mailed");
  append(day, a + line("<b@x>", "filed"));
  EXPECT_TRUE(holds("<a@x>", "mailed"));
  EXPECT_EQ(covered_in(folder_, day), static_cast<long long>(fs::file_size(folder_ / day)));
  // A run's record moves it past the run's line; a record that follows a
  // line the store has not (another run's, killed before its record)
  // leaves it before that line, for the next open to read.
  const std::string c = line("<c@x>", "mailed");
  const std::string gap = line("<gap@x>", "mailed");
  for (const std::string& before : {std::string(), gap}) {
    const std::size_t from = fs::file_size(folder_ / day);
    {
      History history;
      std::string failure;
      ASSERT_TRUE(history.open(folder_.string(), true, 30, failure)) << failure;
      append(day, before + c);
      ASSERT_TRUE(history.record("<c@x>", 1798884000, "mailed", day, from + before.size(),
                                 c.size(), Durability::kSynced, failure))
          << failure;
    }
    EXPECT_EQ(covered_in(folder_, day),
              static_cast<long long>(before.empty() ? fs::file_size(folder_ / day) : from));
  }
  EXPECT_TRUE(holds("<gap@x>", "mailed"));
  EXPECT_EQ(covered_in(folder_, day), static_cast<long long>(fs::file_size(folder_ / day)));
  // A line by hand, and one that a crash cut short after it.
  const std::string by_hand = line("<hand@x>", "mailed", "2027-01-02T11:00:00Z");
  const long long hand_at = static_cast<long long>(fs::file_size(folder_ / day));
  append(day, by_hand + "time=2027-01-02T12:00:00Z outcome=mailed message-id=<to");
  EXPECT_TRUE(holds("<hand@x>", "mailed"));
  EXPECT_EQ(covered_in(folder_, day), hand_at + static_cast<long long>(by_hand.size()));
  EXPECT_EQ(lines_of("<hand@x>"),
            std::vector<std::string>{day + " mailed 1798887600 " + by_hand});
  for (const char* id : {"<a@x>", "<b@x>", "<gap@x>"}) EXPECT_EQ(lines_of(id).size(), 1u) << id;
  EXPECT_EQ(lines_of("<c@x>").size(), 2u);
  EXPECT_EQ(lines_of("<a@x>"), std::vector<std::string>{day + " mailed 1798884000 " + a});
}

// The tables of the store in the folder.
std::vector<std::string> tables_in(const fs::path& folder) {
  Store store;
  std::string failure;
  EXPECT_TRUE(store.open(folder.string(), false, failure)) << failure;
  auto txn = store.read(failure);
  EXPECT_TRUE(txn) << failure;
  std::vector<std::string> tables;
  if (txn) {
    EXPECT_TRUE(txn->tables(tables, failure)) << failure;
  }
  return tables;
}

TEST_F(HistoryTest, ADayWhoseFileIsGoneCountsNoMoreAndItsSpanGoesWithItsLastDay) {
  // Of 30 days kept, spans of eight: 2026-11-27 to 12-04, 12-29 to 2027-01-05.
  append("20261201", line("<old@x>", "mailed", "2026-12-01T10:00:00Z"));
  append("20261230", line("<mid@x>", "mailed", "2026-12-30T10:00:00Z"));
  append("20270102", line("<new@x>", "mailed") + line("<mid@x>", "repeat"));
  EXPECT_TRUE(holds("<old@x>", "mailed"));
  EXPECT_TRUE(holds("<mid@x>", "mailed"));
  EXPECT_EQ(tables_in(folder_), (std::vector<std::string>{"history-covered",
                                                          "history/20261127-20261204",
                                                          "history/20261229-20270105"}));
  fs::remove(folder_ / "20261201");
  fs::remove(folder_ / "20261230");
  EXPECT_FALSE(holds("<old@x>", "mailed"));
  EXPECT_FALSE(holds("<mid@x>", "mailed"));
  EXPECT_TRUE(holds("<new@x>", "mailed"));
  EXPECT_EQ(lines_of("<mid@x>"),
            std::vector<std::string>{"20270102 repeat 1798884000 " + line("<mid@x>", "repeat")});
  EXPECT_EQ(tables_in(folder_),
            (std::vector<std::string>{"history-covered", "history/20261229-20270105"}));
}

TEST_F(HistoryTest, ADayBegunSinceTheHistoryWasOpenedCountsAtOnce) {
  append("20270101", line("<a@x>", "mailed", "2027-01-01T09:00:00Z"));
  History history;
  std::string failure;
  ASSERT_TRUE(history.open(folder_.string(), true, 30, failure)) << failure;
  // A pass of listgate pull that goes on past midnight.
  const std::string text = line("<b@x>", "mailed");
  append("20270102", text);
  ASSERT_TRUE(history.record("<b@x>", 1798884000, "mailed", "20270102", 0, text.size(),
                             Durability::kSynced, failure))
      << failure;
  bool held = false;
  ASSERT_TRUE(history.holds("<b@x>", "mailed", held, failure)) << failure;
  EXPECT_TRUE(held);
}

TEST_F(HistoryTest, AStoreOfATableADayIsMadeAnewFromTheDaysKeepingTheRest) {
  append("20270102", line("<a@x>", "filed"));
  {
    // A build that kept a table a day, and another part of the gateway's state.
    Store store;
    std::string failure;
    ASSERT_TRUE(store.open(folder_.string(), true, failure)) << failure;
    auto txn = store.write(failure);
    ASSERT_TRUE(txn) << failure;
    const std::string key = message_id_digest("<b@x>") + std::string(16, '\0');
    ASSERT_TRUE(txn->put("history/20270102", key, "mailed 10", failure)) << failure;
    ASSERT_TRUE(txn->put("history-covered", "20270102",
                         std::to_string(fs::file_size(folder_ / "20270102")), failure))
        << failure;
    ASSERT_TRUE(txn->put("screening", "poster", "allowed", failure)) << failure;
    ASSERT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
  }
  EXPECT_TRUE(holds("<a@x>", "filed"));
  EXPECT_FALSE(holds("<b@x>", "mailed"));
  EXPECT_EQ(tables_in(folder_), (std::vector<std::string>{"history-covered",
                                                          "history/20261229-20270105",
                                                          "screening"}));
}

TEST_F(HistoryTest, AStoreRemovedIsMadeAnewFromTheJournal) {
  append("20270102", line("<a@x>", "mailed"));
  EXPECT_TRUE(holds("<a@x>", "mailed"));
  fs::remove(folder_ / "store.mdb");
  fs::remove(folder_ / "store.mdb-lock");
  EXPECT_TRUE(holds("<a@x>", "mailed"));
}

TEST_F(HistoryTest, ACorruptStoreIsRefusedNamingIt) {
  append("20270102", line("<a@x>", "mailed"));
  std::ofstream(folder_ / "store.mdb", std::ios::binary) << std::string(8192, 'x');
  History history;
  std::string failure;
  EXPECT_FALSE(history.open(folder_.string(), true, 30, failure));
  EXPECT_TRUE(failure.starts_with("Couldn't open store '" + (folder_ / "store.mdb").string() +
                                  "': it is corrupt"))
      << failure;
}

TEST_F(HistoryTest, ADayThatCannotBeReadStopsOnlyWhereEveryDayCounts) {
  append("20270102", line("<a@x>", "mailed"));
  fs::create_directory(folder_ / "20270101");
  {
    History strict;
    std::string failure;
    EXPECT_FALSE(strict.open(folder_.string(), true, 30, failure));
    EXPECT_NE(failure.find("Couldn't read journal '" + (folder_ / "20270101").string() + "'"),
              std::string::npos)
        << failure;
  }
  EXPECT_TRUE(holds("<a@x>", "mailed", false));
}

}  // namespace
