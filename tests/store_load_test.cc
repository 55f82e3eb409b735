// Many grp2lst runs at once on one journal and its store, some killed (with
// their whole process group) at random points of their run, each killed
// article then handed over again, as a feed does after a crash, until every
// run has ended well, and some that ended well handed over again. Each
// article is mailed; none is mailed again after a run that mailed it ended
// well (only a run killed between its hand-off and
// its record may leave its article to be mailed once more); and the store,
// read back by listgate status, holds each article mailed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kArticles = 60;
constexpr int kPasses = 6;  // the last kills none

std::string number(int i) { return zero_padded(i, 3); }
std::string article(int i) {
  return "Path: news!x\nNewsgroups: local.gardening\nSubject: s " + number(i) +
         "\nMessage-ID: <" + number(i) + "@load>\n\nbody " + number(i) + "\n";
}

TEST(StoreUnderKills, EachArticleIsMailedOnceAndRecorded) {
  Sandbox sandbox;
  fs::path program = sandbox.install(GRP2LST_PATH, "grp2lst");
  write_file(sandbox.bin() / "grp2lst.cfg",
             "List local.gardening gardening@lists.example.org\nRMail keep\n" + kTestGateway);
  // Each mail to a file of its own, named by the article and the attempt
  // that mailed it (RUN_TAG, which the hand-off inherits).
  const fs::path kept = sandbox.root() / "kept";
  fs::create_directory(kept);
  write_script(sandbox.bin() / "keep",
               "cat > /dev/null\n: > '" + kept.string() + "/'\"$RUN_TAG\"\n");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::map<int, int> attempts;       // article -> attempts so far
  std::set<std::string> ended_well;  // "ARTICLE-ATTEMPT" of runs that exited 0
  std::set<int> left;                // articles whose last run did not end well
  for (int i = 0; i < kArticles; ++i) left.insert(i);
  int killed = 0;
  for (int pass = 0; pass < kPasses && !left.empty(); ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    // Beside those left, some that ended well are handed over again.
    std::set<int> again = left;
    for (int k = 0; k < kArticles / 6; ++k) again.insert(static_cast<int>(random() % kArticles));
    std::vector<std::pair<int, Sandbox::Started>> runs;
    for (int i : again) {
      const std::string tag = number(i) + "-" + std::to_string(attempts[i]++);
      runs.emplace_back(i, sandbox.start(program, {.standard_input = article(i),
                                                   .environment = {{"RUN_TAG", tag}}}));
    }
    // A third of the runs of each pass but the last, each after a while of
    // its own: before, in or after its hand-off, or while it records.
    if (pass + 1 < kPasses) {
      std::vector<std::pair<int, int>> kills;  // milliseconds from now, run
      for (std::size_t r = 0; r < runs.size(); ++r) {
        if (random() % 3 == 0) {
          kills.emplace_back(static_cast<int>(random() % (4 * runs.size())), static_cast<int>(r));
        }
      }
      std::sort(kills.begin(), kills.end());
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [after, r] : kills) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(after));
        ::kill(-runs[static_cast<std::size_t>(r)].second.process, SIGKILL);
      }
    }
    left.clear();
    for (auto& [i, started] : runs) {
      RunResult result = sandbox.finish(started);
      if (result.status == 0) {
        EXPECT_EQ(result.error_output.find("Couldn't"), std::string::npos) << result.error_output;
        ended_well.insert(number(i) + "-" + std::to_string(attempts[i] - 1));
      } else {
        ASSERT_EQ(result.status, 128 + SIGKILL) << result.error_output;
        left.insert(i);
        ++killed;
      }
    }
  }
  ASSERT_TRUE(left.empty());
  EXPECT_GT(killed, 0);
  // The last article, by a run that no later run follows: its own record.
  ASSERT_EQ(sandbox.run(program, {.standard_input = article(kArticles),
                                  .environment = {{"RUN_TAG", number(kArticles) + "-0"}}})
                .status,
            0);

  // Who mailed what: at least once each, and never after a run that mailed
  // it ended well.
  std::map<int, std::vector<int>> mailed;  // article -> attempts that mailed it
  for (const std::string& name : list_directory(kept)) {
    mailed[std::stoi(name.substr(0, 3))].push_back(std::stoi(name.substr(4)));
  }
  for (int i = 0; i < kArticles; ++i) {
    SCOPED_TRACE("article " + number(i));
    std::vector<int>& by = mailed[i];
    ASSERT_FALSE(by.empty());
    std::sort(by.begin(), by.end());
    for (std::size_t k = 0; k + 1 < by.size(); ++k) {
      EXPECT_EQ(ended_well.count(number(i) + "-" + std::to_string(by[k])), 0u)
          << "mailed again by attempt " << by[k + 1] << " after attempt " << by[k] << " ended well";
    }
  }

  // The store holds each article as mailed, read by another process.
  const fs::path no_lst2grp = sandbox.root() / "no-lst2grp";
  fs::create_directory(no_lst2grp);
  for (int i = 0; i <= kArticles; ++i) {
    SCOPED_TRACE("article " + number(i));
    const fs::path said = sandbox.root() / "said";
    // Built by appends: GCC 12's -Wrestrict misreads "<" + a string.
    std::string id = "<";
    id += number(i);
    id += "@load>";
    RunResult status = sandbox.run(
        LISTGATE_PATH, {.arguments = {"status", "--grp2lst", sandbox.work().string(), "--lst2grp",
                                      no_lst2grp.string(), id},
                        .standard_output_file = said});
    EXPECT_EQ(status.status, 0) << status.error_output;
    EXPECT_NE(read_file(said).find(" mailed "), std::string::npos) << read_file(said);
  }
}

}  // namespace
