#include "lst2grp/gathering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A time on the millisecond, past a second's boundary.
constexpr std::int64_t kDue = 1000 * platform::kNanosecondsASecond + 250 * 1000 * 1000;

class GatherFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the name it chose over the X's in place, so the pattern must be a
    // modifiable string.
    std::string pattern = (fs::temp_directory_path() / "gather-test.XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    write(root_ / "spooled", "Newsgroups: local.a\nSubject: s\n\nbody\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  GatheredArticle article(const std::string& id = "<m@x>") const {
    return {gather_key(id), id, kDue, 0, 20, {"local.a"}};
  }
  std::vector<std::string> names() const { return list(folder_path()); }
  fs::path folder_path() const { return root_ / "gather"; }
  static std::vector<std::string> list(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path root_;
};

TEST_F(GatherFolderTest, AnEntryHoldsTheArticleAndEachCopysGroup) {
  GatherFolder folder(folder_path().string());
  std::string failure;
  ASSERT_TRUE(folder.make(article(), (root_ / "spooled").string(), failure)) << failure;
  fs::remove(root_ / "spooled");  // as the run removes its spool file
  EXPECT_EQ(read(folder.article_path(article())), "Newsgroups: local.a\nSubject: s\n\nbody\n");
  ASSERT_TRUE(folder.add_group(article(), "local.b", failure)) << failure;
  // A group whose line a crash cut short counts for none.
  std::ofstream(folder_path() / gather_key("<m@x>") / "entry", std::ios::app) << "Group: local.c";

  EXPECT_EQ(read(folder_path() / gather_key("<m@x>") / "entry"),
            "Message-ID: <m@x>\nDue: 1000.250\nNewsgroups-Line: 0 20\n"
            "Group: local.a\nGroup: local.b\nGroup: local.c");
  std::optional<GatheredArticle> found = folder.find_waiting("<m@x>");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, gather_key("<m@x>"));
  EXPECT_EQ(found->message_id, "<m@x>");
  EXPECT_EQ(found->due, kDue);
  EXPECT_EQ(found->newsgroups_at, 0u);
  EXPECT_EQ(found->newsgroups_length, 20u);
  EXPECT_EQ(found->groups, (std::vector<std::string>{"local.a", "local.b"}));
  EXPECT_FALSE(folder.find_waiting("<other@x>"));
  EXPECT_FALSE(folder.find_posted("<m@x>"));
  EXPECT_EQ(names(), std::vector<std::string>{gather_key("<m@x>")});
}

// The due time stands in the entry to the millisecond, as lst2grp writes
// it; one in whole seconds, as an earlier lst2grp wrote it, is read too.
TEST(GatherEntry, ItsTimeIsReadToTheMillisecondAndInWholeSeconds) {
  constexpr std::int64_t kSecond = platform::kNanosecondsASecond;
  constexpr std::int64_t kMillisecond = kSecond / 1000;
  struct Case {
    std::string due;                    // the Due line's value
    std::optional<std::int64_t> read;   // the time read, nothing where no entry
  };
  const Case cases[] = {
      {"1798848000.250", 1798848000 * kSecond + 250 * kMillisecond},
      {"1798848000.000", 1798848000 * kSecond},
      {"1798848000.007", 1798848000 * kSecond + 7 * kMillisecond},
      {"0.001", kMillisecond},
      {"1798848000", 1798848000 * kSecond},  // an earlier lst2grp's
      {"5", 5 * kSecond},
      {"9223372035", 9223372035 * kSecond},
      {"9223372036", std::nullopt},  // past what 64 bits of nanoseconds hold
      {"0", std::nullopt},
      {"0.000", std::nullopt},
      {"1798848000.25", std::nullopt},
      {"1798848000.2500", std::nullopt},
      {"1798848000.", std::nullopt},
      {".250", std::nullopt},
      {"-0.500", std::nullopt},
      {"+5", std::nullopt},
      {"1798848000.-25", std::nullopt},
      {"1798848000.2a0", std::nullopt},
      {"1798848000,250", std::nullopt},
      {"1798848000.250 ", std::nullopt},
  };
  const std::string id = "<m@x>";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.due);
    std::optional<GatheredArticle> entry = parse_entry(
        "Message-ID: " + id + "\nDue: " + test.due + "\nNewsgroups-Line: 0 20\nGroup: local.a\n",
        gather_key(id));
    ASSERT_EQ(entry.has_value(), test.read.has_value());
    if (entry) {
      EXPECT_EQ(entry->due, *test.read);
    }
  }
}

// A first copy's article is due the window after it came, to the
// millisecond: not at a second's boundary, and never before its time.
TEST(GatherEntry, AnArticleIsDueTheWindowAfterItsFirstCopyCame) {
  constexpr std::int64_t kSecond = platform::kNanosecondsASecond;
  constexpr std::int64_t kMillisecond = kSecond / 1000;
  const std::int64_t came = 1798848000 * kSecond + 800 * kMillisecond;
  EXPECT_EQ(gather_due(came, 1), 1798848001 * kSecond + 800 * kMillisecond);
  EXPECT_EQ(gather_due(came, 300), 1798848300 * kSecond + 800 * kMillisecond);
  // Up to the millisecond that the entry can say.
  EXPECT_EQ(gather_due(came + 1, 1), 1798848001 * kSecond + 801 * kMillisecond);
  EXPECT_EQ(gather_due(came + kMillisecond - 1, 1), 1798848001 * kSecond + 801 * kMillisecond);
}

TEST_F(GatherFolderTest, OnlyWholeEntriesOfTheirOwnMessageIdCount) {
  GatherFolder folder(folder_path().string());
  std::string failure;
  ASSERT_TRUE(folder.make(article(), (root_ / "spooled").string(), failure)) << failure;
  // What a run killed while making its entry left, and an entry under the
  // key of another Message-ID.
  fs::create_directories(folder_path() / (gather_key("<killed@x>") + ".new"));
  write(folder_path() / (gather_key("<killed@x>") + ".new") / "entry", "Message-ID: <killed@x>\n");
  fs::create_directories(folder_path() / gather_key("<n@x>"));
  write(folder_path() / gather_key("<n@x>") / "entry",
        "Message-ID: <another@x>\nDue: 5\nNewsgroups-Line: 0 20\nGroup: local.a\n");
  EXPECT_FALSE(folder.find_waiting("<n@x>"));
  EXPECT_FALSE(folder.find_waiting("<killed@x>"));

  std::vector<GatheredArticle> waiting;
  ASSERT_TRUE(folder.tidy_waiting(waiting, failure)) << failure;
  std::vector<std::string> ids;
  for (const GatheredArticle& each : waiting) ids.push_back(each.message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"<m@x>"}));
  EXPECT_FALSE(fs::exists(folder_path() / (gather_key("<killed@x>") + ".new")));

  // A file that cannot be linked leaves nothing.
  EXPECT_FALSE(folder.make(article("<k@x>"), (root_ / "missing").string(), failure));
  EXPECT_NE(failure.find("Couldn't link '"), std::string::npos) << failure;
  EXPECT_NE(failure.find(": No such file or directory"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(folder_path() / (gather_key("<k@x>") + ".new")));
  EXPECT_FALSE(fs::exists(folder_path() / gather_key("<k@x>")));
}

// An entry as lst2grp writes it, for `id`.
std::string entry_of(const std::string& id, const std::string& groups = "Group: local.a\n") {
  return "Message-ID: " + id + "\nDue: 5\nNewsgroups-Line: 0 20\n" + groups;
}

TEST_F(GatherFolderTest, APostedEntryIsKeptForTheDaysOfTheJournal) {
  constexpr long long kDay = 24 * 60 * 60;
  const long long now = 1798761600 + 12 * 60 * 60;  // 2027-01-01, noon (UTC)
  struct Case {
    int days;
    std::string kept;     // the oldest day kept: today less `days`
    std::string removed;  // the day before it
  };
  const Case cases[] = {{1, "posted-20261231", "posted-20261230"},
                        {30, "posted-20261202", "posted-20261201"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.days);
    fs::remove_all(folder_path());
    GatherFolder folder(folder_path().string());
    std::string failure;
    ASSERT_TRUE(folder.make(article(), (root_ / "spooled").string(), failure)) << failure;
    ASSERT_TRUE(folder.add_group(article(), "local.b", failure)) << failure;
    for (const std::string& day : {test.kept, test.removed}) {
      std::string id = "<" + day + "@x>";
      fs::create_directories(folder_path() / day / gather_key(id));
      write(folder_path() / day / gather_key(id) / "entry", entry_of(id));
      ASSERT_TRUE(folder.find_posted(id));
    }

    std::optional<EntryToPost> post = folder.ready_to_post(article(), now, test.days, failure);
    ASSERT_TRUE(post) << failure;
    ASSERT_TRUE(post->mark_posted(failure)) << failure;
    EXPECT_FALSE(folder.find_waiting("<m@x>"));
    std::optional<GatheredArticle> posted = folder.find_posted("<m@x>");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->groups, (std::vector<std::string>{"local.a", "local.b"}));
    // A late copy of the oldest day kept is still known.
    EXPECT_TRUE(folder.find_posted("<" + test.kept + "@x>"));
    EXPECT_FALSE(folder.find_posted("<" + test.removed + "@x>"));
    EXPECT_EQ(names(), (std::vector<std::string>{test.kept, "posted-20270101"}));
    // Only the entry is kept, not the article.
    EXPECT_EQ(list(folder_path() / "posted-20270101" / gather_key("<m@x>")),
              std::vector<std::string>{"entry"});
    EXPECT_TRUE(folder.waiting().empty());

    // The days go when a day begins, not before.
    ASSERT_TRUE(folder.make(article("<next@x>"), (root_ / "spooled").string(), failure));
    post = folder.ready_to_post(article("<next@x>"), now + kDay, test.days, failure);
    ASSERT_TRUE(post) << failure;
    EXPECT_FALSE(folder.find_posted("<" + test.kept + "@x>"));
  }
}

// An entry that cannot leave those waiting once posted is never posted: the
// post is not readied, and one whose entry cannot be moved after all is
// removed.
TEST_F(GatherFolderTest, AnEntryThatCannotBeSetAsideAsPostedIsNotPostedAgain) {
  const long long now = 1798761600;  // 2027-01-01 (UTC)
  GatherFolder folder(folder_path().string());
  std::string failure;
  ASSERT_TRUE(folder.make(article(), (root_ / "spooled").string(), failure)) << failure;
  write(folder_path() / "posted-20270101", "a file\n");
  EXPECT_FALSE(folder.ready_to_post(article(), now, 30, failure));
  EXPECT_EQ(failure, "Couldn't make '" + (folder_path() / "posted-20270101").string() +
                         "': it is a regular file, not a directory");
  EXPECT_TRUE(folder.find_waiting("<m@x>"));

  fs::remove(folder_path() / "posted-20270101");
  std::optional<EntryToPost> post = folder.ready_to_post(article(), now, 30, failure);
  ASSERT_TRUE(post) << failure;
  // The day's folder goes while the article is posted.
  fs::rename(folder_path() / "posted-20270101", root_ / "elsewhere");
  fs::remove_all(root_ / "elsewhere");
  EXPECT_FALSE(post->mark_posted(failure));
  EXPECT_NE(failure.find("; removed, so that it is not posted again"), std::string::npos)
      << failure;
  EXPECT_FALSE(folder.find_waiting("<m@x>"));
  EXPECT_TRUE(folder.waiting().empty());
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace
