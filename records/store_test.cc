/*
 * Runs the store against real files in a temporary folder and judges it by what its public calls
 * give back and by what then lies on disk. Where two processes must meet, or a failure could end
 * the whole run, a forked child does its part and answers by exit status, a nonzero one telling
 * which step failed, and over a pipe where timing matters. A process may hold a store open only
 * once, so a test closes its store or forks before the folder is opened again, save in the test of
 * that very rule.
 */
#include "records/store.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder's name holds the process id, so test programs running side by side keep apart; tests
// within one process use the same path one after another.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("store-test-" + std::to_string(::getpid()));
    // Process ids come round again: a killed run may have left a folder of this name, and its
    // store would show entries that the test never wrote.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  Store open(bool make = true) const {
    Store store;
    std::string failure;
    // EXPECT, as ASSERT returns without a value and so fits only void functions; after a failure
    // the test goes on with the store as open() left it.
    EXPECT_TRUE(store.open(folder_.string(), make, failure)) << failure;
    return store;
  }
  static void put(Store& store, std::string_view table, std::string_view key,
                  std::string_view value, Durability durability = Durability::kSynced) {
    // A failed ASSERT leaves only this helper, not the test that called it; the transaction is
    // then aborted on the way out, and later checks read the old state.
    std::string failure;
    auto txn = store.write(failure);
    ASSERT_TRUE(txn) << failure;
    ASSERT_TRUE(txn->put(table, key, value, failure)) << failure;
    ASSERT_TRUE(txn->commit(durability, failure)) << failure;
  }
  // The value at `key`, or "-" where there is none.
  static std::string get(const Store& store, std::string_view table, std::string_view key) {
    std::string failure;
    auto txn = store.read(failure);
    EXPECT_TRUE(txn) << failure;
    if (!txn) return "?";
    std::string_view value;
    // Copied while the transaction lives, since the view ends with it.
    if (txn->get(table, key, value, failure)) return std::string(value);
    // False with an empty `failure` means that the key is absent; any text here is a failed
    // look-up, which "-" alone would hide.
    EXPECT_EQ(failure, "");
    return "-";
  }

  fs::path folder_;
};

// Forks a child that runs `body` and ends with its result as exit status,
// killed by the alarm where it hangs.
template <typename Body>
pid_t fork_child(Body body) {
  const pid_t pid = ::fork();
  // The child must leave by _exit: returning would run the rest of the tests a second time, and
  // TearDown() would remove the folder that the parent still uses.
  if (pid == 0) {
    ::alarm(20);
    ::_exit(body());
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal is told as a shell tells it, 128 and its number: SIGKILL (9) gives 137, and a child
  // ended by its alarm (SIGALRM, 14) gives 142, apart from the small numbers that the bodies
  // return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a byte comes from `fd` within `ms` milliseconds.
bool byte_within(int fd, int ms) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  // A ready pipe may also mean its end, where read() gives 0; only a byte that was really read
  // counts.
  return ::poll(&ready, 1, ms) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST_F(StoreTest, KeepsWhatEachStepLeaves) {
  struct Step {
    enum Kind { kPut, kErase, kDrop } kind;
    const char* table;
    const char* key;
    const char* value;
    // After the step: each table's keys and values, in order, and the tables.
    const char* expected;
  };
  // Each step works on what the ones before it left, so the order matters. "k1" is put after "k2"
  // yet expected first, which shows byte order; erasing or dropping what is absent succeeds, and
  // "none" never appears in the list, so an erase makes no table.
  const Step steps[] = {
      {Step::kPut, "a", "k2", "v2", "a{k2=v2} [a]"},
      {Step::kPut, "a", "k1", "v1", "a{k1=v1,k2=v2} [a]"},
      {Step::kPut, "b", "k1", "other", "a{k1=v1,k2=v2} b{k1=other} [a,b]"},
      {Step::kPut, "a", "k1", "new", "a{k1=new,k2=v2} b{k1=other} [a,b]"},
      {Step::kErase, "a", "k1", "", "a{k2=v2} b{k1=other} [a,b]"},
      {Step::kErase, "a", "absent", "", "a{k2=v2} b{k1=other} [a,b]"},
      {Step::kErase, "none", "k", "", "a{k2=v2} b{k1=other} [a,b]"},
      {Step::kDrop, "a", "", "", "b{k1=other} [b]"},
      {Step::kDrop, "none", "", "", "b{k1=other} [b]"},
  };
  Store store = open();
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.table) + " " + step.key);
    std::string failure;
    {
      // The block ends the write transaction before the read below begins, so the check sees
      // committed state only.
      auto txn = store.write(failure);
      ASSERT_TRUE(txn) << failure;
      bool done = step.kind == Step::kPut     ? txn->put(step.table, step.key, step.value, failure)
                  : step.kind == Step::kErase ? txn->erase(step.table, step.key, failure)
                                              : txn->drop(step.table, failure);
      ASSERT_TRUE(done) << failure;
      ASSERT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
    }
    auto txn = store.read(failure);
    ASSERT_TRUE(txn) << failure;
    std::vector<std::string> names;
    ASSERT_TRUE(txn->tables(names, failure)) << failure;
    std::string seen, listed;
    for (const std::string& name : {std::string("a"), std::string("b"), std::string("none")}) {
      std::string entries;
      ASSERT_TRUE(txn->scan(name, "", [&](std::string_view key, std::string_view value) {
        entries.append(entries.empty() ? "" : ",").append(key).append("=").append(value);
        return true;
      }, failure)) << failure;
      // A table without entries is left out here, and would still show in the bracketed list if it
      // existed.
      if (!entries.empty()) seen.append(name + "{" + entries + "} ");
    }
    for (const std::string& name : names) listed.append(listed.empty() ? "" : ",").append(name);
    EXPECT_EQ(seen + "[" + listed + "]", step.expected);
  }
}

TEST_F(StoreTest, ScansFromAKeyAndStopsWhenAsked) {
  Store store = open();
  std::string failure;
  {
    auto txn = store.write(failure);
    ASSERT_TRUE(txn) << failure;
    for (const char* key : {"a1", "b1", "b2", "b3", "c1"}) {
      ASSERT_TRUE(txn->put("t", key, key, failure)) << failure;
    }
    ASSERT_TRUE(txn->commit(Durability::kLazy, failure)) << failure;
  }
  auto txn = store.read(failure);
  ASSERT_TRUE(txn) << failure;
  std::string keys;
  // No key equals "b": the scan starts at the first key not below it, "b1". "b2" is appended
  // before `use` returns false, so it is the last one seen, and stopping early still counts as
  // success.
  ASSERT_TRUE(txn->scan("t", "b", [&](std::string_view key, std::string_view) {
    keys.append(key).append(" ");
    return key != "b2";
  }, failure)) << failure;
  EXPECT_EQ(keys, "b1 b2 ");
}

TEST_F(StoreTest, RefusesKeysAndValuesBeyondItsLimits) {
  Store store = open();
  std::string failure;
  auto txn = store.write(failure);
  ASSERT_TRUE(txn) << failure;
  // The limit itself is allowed: 511 bytes pass, 512 do not.
  EXPECT_TRUE(txn->put("t", std::string(kLongestKey, 'k'), "v", failure)) << failure;
  EXPECT_FALSE(txn->put("t", std::string(kLongestKey + 1, 'k'), "v", failure));
  EXPECT_FALSE(txn->put("t", "", "v", failure));
  EXPECT_FALSE(txn->put("t", "k", std::string(kLongestValue + 1, 'v'), failure));
  // The length is given because a view made from the bare literal would end at the NUL and name
  // the valid table "t", which would be accepted.
  EXPECT_FALSE(txn->put(std::string_view("t\0u", 3), "k", "v", failure));
}

TEST_F(StoreTest, WhatIsNotCommittedIsNot) {
  Store store = open();
  put(store, "t", "kept", "1");
  {
    // Leaving this block without commit() aborts the transaction; both the put and the erase must
    // be undone.
    std::string failure;
    auto txn = store.write(failure);
    ASSERT_TRUE(txn) << failure;
    ASSERT_TRUE(txn->put("t", "dropped", "2", failure)) << failure;
    ASSERT_TRUE(txn->erase("t", "kept", failure)) << failure;
  }
  EXPECT_EQ(get(store, "t", "kept"), "1");
  EXPECT_EQ(get(store, "t", "dropped"), "-");
}

TEST_F(StoreTest, AMissingStoreIsReadAsEmptyAndNotMade) {
  Store store;
  std::string failure;
  ASSERT_TRUE(store.open(folder_.string(), false, failure)) << failure;
  EXPECT_FALSE(store.exists());
  EXPECT_EQ(store.path(), (folder_ / "store.mdb").string());
  EXPECT_EQ(get(store, "t", "k"), "-");
  auto txn = store.read(failure);
  ASSERT_TRUE(txn) << failure;
  // Starts with a name in it, to show that tables() empties the list rather than adding to it.
  std::vector<std::string> names{"x"};
  EXPECT_TRUE(txn->tables(names, failure));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(store.write(failure));
  // Neither the data file nor the lock file may appear, even after a read and a refused write.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(StoreTest, AReaderOfAnExistingStoreCannotWrite) {
  {
    // The block closes the writing store, as this process could not open it a second time as a
    // reader.
    Store store = open();
    put(store, "t", "k", "v");
  }
  Store reader = open(false);
  EXPECT_TRUE(reader.exists());
  EXPECT_EQ(get(reader, "t", "k"), "v");
  std::string failure;
  EXPECT_FALSE(reader.write(failure));
}

TEST_F(StoreTest, MakesItsFilesForItsOwnerAlone) {
  Store store = open();
  put(store, "t", "k", "v");
  for (const char* name : {"store.mdb", "store.mdb-lock"}) {
    // lstat() looks at the name itself, not at what a link there points to; 07777 takes in the
    // set-id and sticky bits too, so exactly 0600 passes.
    struct stat status{};
    ASSERT_EQ(::lstat((folder_ / name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
  }
}

TEST_F(StoreTest, RefusesWhatIsPlantedAtItsNames) {
  struct Plant {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& elsewhere);
  };
  // The hard link is a regular file by its type, so only its link count gives it away. A FIFO
  // opened plainly for reading waits for a writer, so a store that opened it before looking could
  // hang here.
  const Plant plants[] = {
      {"a symbolic link", [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, at);
       }},
      {"a hard link", [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_hard_link(elsewhere, at);
       }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  // Beside the folder, not in it: it outlives the folder's remaking until the check below, and
  // stays on the same file system, which a hard link needs.
  const fs::path elsewhere = folder_.string() + "-elsewhere";
  for (const char* name : {"store.mdb", "store.mdb-lock"}) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(plant.what) + " at " + name);
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      // Empty, as LMDB would make a store of it.
      std::ofstream{elsewhere};
      plant.make(folder_ / name, elsewhere);
      // The plant is made once and met twice, so the first refusal must not have removed it; a
      // reader has to refuse it as a writer does.
      for (bool make : {true, false}) {
        Store store;
        std::string failure;
        EXPECT_FALSE(store.open(folder_.string(), make, failure));
        EXPECT_NE(failure.find("Couldn't open store '" + (folder_ / "store.mdb").string() + "': "),
                  std::string::npos)
            << failure;
      }
      // Nothing was written through the link to the file it leads to.
      EXPECT_EQ(fs::file_size(elsewhere), 0u);
      fs::remove(elsewhere);
    }
  }
}

// A data file cut short (a full disk, a copy that stopped) holds fewer pages
// than its own record says: refused as corrupt, by a writer and a reader
// alike, where a look-up in the missing pages would end the run by SIGBUS.
TEST_F(StoreTest, ACutShortStoreIsRefusedAsCorrupt) {
  {
    Store store = open();
    std::string failure;
    auto txn = store.write(failure);
    ASSERT_TRUE(txn) << failure;
    // The values alone take 40,000 bytes, far more than the smaller cuts below leave.
    for (int key = 0; key < 400; ++key) {
      ASSERT_TRUE(txn->put("t", "key" + std::to_string(key), std::string(100, 'v'), failure))
          << failure;
    }
    ASSERT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
  }
  const fs::path data = folder_ / "store.mdb";
  const std::uintmax_t whole = fs::file_size(data);
  // With 4 KiB pages these keep the two meta pages and 100 bytes, three pages, and all but one
  // page's length. One file is resized in turn, so the last size grows it again with zeros; the
  // meta pages stay intact throughout, and still tell of more pages than the file's length holds.
  for (std::uintmax_t size : {std::uintmax_t{8192 + 100}, std::uintmax_t{3 * 4096}, whole - 4096}) {
    SCOPED_TRACE(size);
    fs::resize_file(data, size);
    for (bool make : {true, false}) {
      // In a child, so that a SIGBUS shows up as a status above 128 instead of ending the test
      // program. 0 is a refusal as corrupt, 1 a refusal for another reason, 2 or 3 a store that
      // opened.
      pid_t child = fork_child([&] {
        Store store;
        std::string failure;
        if (store.open(folder_.string(), make, failure)) {
          return get(store, "t", "key399") == std::string(100, 'v') ? 3 : 2;
        }
        return failure.find("': it is corrupt (") != std::string::npos ? 0 : 1;
      });
      EXPECT_EQ(wait_child(child), 0) << "make " << make;
    }
  }
}

TEST_F(StoreTest, AFullStoreRefusesTheWriteAndKeepsWhatItHeld) {
  Store store;
  std::string failure;
  ASSERT_TRUE(store.open(folder_.string(), true, {.map_bytes = 1 << 20}, failure)) << failure;
  put(store, "t", "first", "kept");
  bool full = false;
  // A round puts 16 values of 16 KiB, 256 KiB in all; four rounds would need the whole 1 MiB map
  // for values alone, so the store fills by then and 100 is only a bound. Both loops stop at the
  // first failure, which keeps its text in `failure` for the check below.
  for (int round = 0; round < 100 && !full; ++round) {
    auto txn = store.write(failure);
    ASSERT_TRUE(txn) << failure;
    for (int i = 0; i < 16 && !full; ++i) {
      full = !txn->put("t", std::to_string(round) + "-" + std::to_string(i),
                       std::string(16 << 10, 'v'), failure);
    }
    // Committing takes pages of its own, so the store may turn out to be full here rather than at
    // a put.
    if (!full) full = !txn->commit(Durability::kLazy, failure);
  }
  ASSERT_TRUE(full);
  EXPECT_NE(failure.find("the store is full"), std::string::npos) << failure;
  EXPECT_EQ(get(store, "t", "first"), "kept");
  // Pages are copied on write, so even an erase needs some free ones: the failed round must have
  // given back what it took, and the writer's lock with it.
  auto txn = store.write(failure);
  ASSERT_TRUE(txn) << failure;
  EXPECT_TRUE(txn->erase("t", "first", failure)) << failure;
  EXPECT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
}

TEST_F(StoreTest, ASecondWriterWaitsForTheFirst) {
  Store store = open();
  std::string failure;
  auto txn = store.write(failure);
  ASSERT_TRUE(txn) << failure;
  ASSERT_TRUE(txn->put("t", "k", "first", failure)) << failure;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string folder = folder_.string();
  const pid_t child = fork_child([&] {
    Store second;
    std::string why;
    if (!second.open(folder, true, why)) return 1;
    // Waits here until the parent commits; the byte is sent only once the lock is held, so silence
    // on the pipe means waiting. The look-up then finds "first", as this transaction began after
    // that commit.
    auto writing = second.write(why);
    if (!writing || ::write(pipe_ends[1], "w", 1) != 1) return 2;
    std::string_view value;
    return writing->get("t", "k", value, why) && value == "first" ? 0 : 3;
  });
  EXPECT_FALSE(byte_within(pipe_ends[0], 300));
  ASSERT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
  EXPECT_TRUE(byte_within(pipe_ends[0], 10000));
  EXPECT_EQ(wait_child(child), 0);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// A second environment of the store in one process would let go of the
// first one's locks as it closed, and a writer of another process would no
// longer wait for this one's.
TEST_F(StoreTest, AProcessOpensAStoreOnce) {
  Store store = open();
  std::string failure;
  auto txn = store.write(failure);
  ASSERT_TRUE(txn) << failure;
  ASSERT_TRUE(txn->put("t", "k", "first", failure)) << failure;
  // Each refused store is destroyed while the first one's writer is open, which must not let go of
  // that writer's lock; the child below proves it by having to wait.
  for (bool make : {true, false}) {
    Store again;
    EXPECT_FALSE(again.open(folder_.string(), make, failure));
    EXPECT_NE(failure.find("Couldn't open store '" + (folder_ / "store.mdb").string() +
                           "': it is open in this process already"),
              std::string::npos)
        << failure;
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string folder = folder_.string();
  // A forked child is a process of its own, and opens it.
  const pid_t child = fork_child([&] {
    Store second;
    std::string why;
    if (!second.open(folder, true, why)) return 1;
    auto writing = second.write(why);
    return writing && ::write(pipe_ends[1], "w", 1) == 1 ? 0 : 2;
  });
  EXPECT_FALSE(byte_within(pipe_ends[0], 300));
  ASSERT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
  EXPECT_TRUE(byte_within(pipe_ends[0], 10000));
  EXPECT_EQ(wait_child(child), 0);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  // Once closed, it opens again.
  txn.reset();
  // Assigning an empty store closes the old one, after its transaction has ended; only then may
  // this process open the folder again.
  store = Store();
  Store later = open();
  EXPECT_EQ(get(later, "t", "k"), "first");
}

TEST_F(StoreTest, AReaderSeesTheLastCommitWhileAWriterIsOpen) {
  Store store = open();
  put(store, "t", "k", "committed");
  std::string failure;
  auto txn = store.write(failure);
  ASSERT_TRUE(txn) << failure;
  ASSERT_TRUE(txn->put("t", "k", "pending", failure)) << failure;
  const std::string folder = folder_.string();
  // The reader is another process, since this one has the store open; it must neither wait for the
  // writer nor see "pending".
  const pid_t child = fork_child([&] {
    Store reader;
    std::string why;
    if (!reader.open(folder, false, why)) return 1;
    auto reading = reader.read(why);
    std::string_view value;
    return reading && reading->get("t", "k", value, why) && value == "committed" ? 0 : 2;
  });
  EXPECT_EQ(wait_child(child), 0);
  ASSERT_TRUE(txn->commit(Durability::kSynced, failure)) << failure;
}

TEST_F(StoreTest, ARunKilledAnywhereLeavesTheLastCommit) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string folder = folder_.string();
  // The child commits a count again and again, telling each commit, and
  // is killed between, inside or around them.
  const pid_t child = fork_child([&] {
    Store store;
    std::string why;
    if (!store.open(folder, true, why)) return 1;
    // Has no end of its own: the child leaves by the parent's SIGKILL, or with 2 to 5 where a step
    // fails.
    for (unsigned count = 1;; ++count) {
      auto txn = store.write(why);
      if (!txn) return 2;
      for (int i = 0; i < 50; ++i) {
        // The keys repeat every seven commits (count 8 writes "1-0" to "1-49" again), so the table
        // stays at 350 entries and later commits replace old ones.
        if (!txn->put("filler", std::to_string(count % 7) + "-" + std::to_string(i),
                      std::string(200, 'f'), why)) {
          return 3;
        }
      }
      const std::string digits = std::to_string(count);
      if (!txn->put("t", "count", digits, why) ||
          !txn->commit(count % 2 ? Durability::kLazy : Durability::kSynced, why)) {
        return 4;
      }
      // Told only after the commit has returned, so each number read by the parent stands for a
      // finished commit.
      if (::write(pipe_ends[1], &count, sizeof count) != sizeof count) return 5;
    }
  });
  unsigned told = 0, count = 0;
  pollfd ready{pipe_ends[0], POLLIN, 0};
  while (told < 200 && ::poll(&ready, 1, 10000) == 1 &&
         ::read(pipe_ends[0], &count, sizeof count) == sizeof count) {
    told = count;
  }
  ::kill(child, SIGKILL);
  // Any other status means that the child had ended by itself before the kill.
  EXPECT_EQ(wait_child(child), 128 + SIGKILL);
  // Commits told between the last read and the kill still lie in the pipe; without reading them
  // `told` would be too low. The child is dead, so there is nothing to wait for.
  while (::poll(&ready, 1, 0) == 1 && ::read(pipe_ends[0], &count, sizeof count) == sizeof count) {
    told = count;
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ASSERT_GE(told, 200u);

  Store store = open();
  const unsigned stored = static_cast<unsigned>(std::stoul(get(store, "t", "count")));
  // The kill may fall between a commit and its telling: with 230 told, 230 or 231 may be stored.
  // Less would be a lost commit, and lazy ones count too, since a killed process does not lose
  // what the system already holds.
  EXPECT_TRUE(stored == told || stored == told + 1) << stored << " after " << told;
  put(store, "t", "after", "written");  // the killed writer's lock is let go
  EXPECT_EQ(get(store, "t", "after"), "written");
}

}  // namespace
