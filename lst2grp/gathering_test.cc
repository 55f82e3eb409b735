/*
 * Runs GatherFolder on real files in a temporary directory that is made for a test and removed
 * after it. The fixture spools one small article and describes it in article(), whose offsets
 * match that file. The tests take entries along with the folder's own calls, make() first, and
 * write by hand the states that a crash or an earlier day would leave. They check both what the
 * lookups return and which names remain on disk.
 */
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

  // The 0 and 20 place the Newsgroups line of the spooled file: "Newsgroups: local.a" is 19 bytes
  // and its LF the 20th. A change to the text in SetUp() has to be carried over here.
  GatheredArticle article(const std::string& id = "<m@x>") const {
    return {gather_key(id), id, 1000, 0, 20, {"local.a"}};
  }
  // Sorted, since a directory is read in no set order. directory_iterator throws when the folder
  // doesn't exist, so call this only after an entry has been made.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path folder_path() const { return root_ / "gather"; }

  fs::path root_;
};

TEST_F(GatherFolderTest, AnEntryHoldsTheArticleAndEachCopysGroup) {
  GatherFolder folder(folder_path().string());
  std::string failure;
  ASSERT_TRUE(folder.make(article(), (root_ / "spooled").string(), failure)) << failure;
  fs::remove(root_ / "spooled");  // as the run removes its spool file
  // The spool name is gone by now, so the text can come only through the entry's own link to the
  // file.
  EXPECT_EQ(read(folder.article_path(article())), "Newsgroups: local.a\nSubject: s\n\nbody\n");
  ASSERT_TRUE(folder.add_group(article(), "local.b", failure)) << failure;
  // A group whose line a crash cut short counts for none.
  std::ofstream(folder_path() / gather_key("<m@x>") / "entry", std::ios::app) << "Group: local.c";

  std::optional<GatheredArticle> found = folder.find_waiting("<m@x>");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, gather_key("<m@x>"));
  EXPECT_EQ(found->message_id, "<m@x>");
  EXPECT_EQ(found->due, 1000);
  EXPECT_EQ(found->newsgroups_at, 0u);
  EXPECT_EQ(found->newsgroups_length, 20u);
  EXPECT_EQ(found->groups, (std::vector<std::string>{"local.a", "local.b"}));
  EXPECT_FALSE(folder.find_waiting("<other@x>"));
  EXPECT_FALSE(folder.find_posted("<m@x>"));
  // A single name also shows that no KEY.new stayed beside the finished entry.
  EXPECT_EQ(names(), std::vector<std::string>{gather_key("<m@x>")});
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
  // The entry stands under the key of <n@x> but names <another@x>, so it doesn't answer for <n@x>;
  // tidy_waiting() below still lists it, by the Message-ID written inside.
  EXPECT_FALSE(folder.find_waiting("<n@x>"));
  EXPECT_FALSE(folder.find_waiting("<killed@x>"));

  std::vector<GatheredArticle> waiting = folder.tidy_waiting();
  std::vector<std::string> ids;
  for (const GatheredArticle& each : waiting) ids.push_back(each.message_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"<another@x>", "<m@x>"}));
  EXPECT_FALSE(fs::exists(folder_path() / (gather_key("<killed@x>") + ".new")));

  // A file that cannot be linked leaves nothing.
  EXPECT_FALSE(folder.make(article("<k@x>"), (root_ / "missing").string(), failure));
  EXPECT_NE(failure.find("Couldn't link '"), std::string::npos) << failure;
  EXPECT_NE(failure.find(": No such file or directory"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(folder_path() / (gather_key("<k@x>") + ".new")));
  EXPECT_FALSE(fs::exists(folder_path() / gather_key("<k@x>")));
}

TEST_F(GatherFolderTest, APostedEntryIsKeptForTheDaysOfTheJournal) {
  GatherFolder folder(folder_path().string());
  std::string failure;
  ASSERT_TRUE(folder.make(article(), (root_ / "spooled").string(), failure)) << failure;
  ASSERT_TRUE(folder.add_group(article(), "local.b", failure)) << failure;
  fs::create_directories(folder_path() / "posted-20000101" / gather_key("<old@x>"));
  write(folder_path() / "posted-20000101" / gather_key("<old@x>") / "entry",
        "Message-ID: <old@x>\nDue: 5\nNewsgroups-Line: 0 20\nGroup: local.a\n");
  // Found before mark_posted() runs, so its absence afterwards can be put down to that call.
  ASSERT_TRUE(folder.find_posted("<old@x>"));

  ASSERT_TRUE(folder.mark_posted(article(), 30, failure)) << failure;
  EXPECT_FALSE(folder.find_waiting("<m@x>"));
  std::optional<GatheredArticle> posted = folder.find_posted("<m@x>");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->groups, (std::vector<std::string>{"local.a", "local.b"}));
  EXPECT_FALSE(folder.find_posted("<old@x>"));
  // What is left is one day's folder: the waiting entry has moved out of the top level, and
  // posted-20000101, far more than 30 days old, is gone.
  ASSERT_EQ(names().size(), 1u);
  // The date is that of the test run, so only the prefix can be compared.
  EXPECT_TRUE(names()[0].starts_with("posted-")) << names()[0];
  // Only the entry is kept, not the article.
  EXPECT_EQ(fs::directory_iterator(folder_path() / names()[0] / gather_key("<m@x>"))->path()
                .filename(),
            "entry");
  EXPECT_TRUE(folder.waiting().empty());
}

}  // namespace
