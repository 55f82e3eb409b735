// The two engines that the gateway's store was chosen between, each doing
// what a run does with its store: opens it, looks up one key that it holds,
// puts one new key and commits, written to storage. LMDB through the store
// itself (records/store.h), SQLite as it would be used for the same (WAL,
// synchronous=FULL, one table of blob keys without row ids). Both hold 16-byte
// keys with 16-byte values.
//
// Usage: store_pair fill lmdb|sqlite FOLDER COUNT   (the entries, once)
//        store_pair run lmdb|sqlite FOLDER COUNT    (one run's work)
//        store_pair size lmdb|sqlite FOLDER         (the bytes on disk)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "records/store.h"

namespace {

constexpr std::string_view kTable = "bench";

// The 16-byte key or value of entry `i`: well spread, as digests are.
std::string entry(std::uint64_t i, std::uint64_t salt) {
  std::string bytes(16, '\0');
  for (int half = 0; half < 2; ++half) {
    std::uint64_t z = i * 2 + static_cast<std::uint64_t>(half) + salt + 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    std::memcpy(bytes.data() + half * 8, &z, 8);
  }
  return bytes;
}

std::uint64_t fresh() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(::getpid()) << 40);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "store_pair: %s\n", why.c_str());
  return 1;
}

int lmdb(bool fill, const std::string& folder, std::uint64_t count) {
  Store store;
  std::string failure;
  if (!store.open(folder, true, failure)) return fail(failure);
  auto txn = store.write(failure);
  if (!txn) return fail(failure);
  if (fill) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!txn->put(kTable, entry(i, 0), entry(i, 1), failure)) return fail(failure);
    }
  } else {
    std::string_view value;
    const std::uint64_t wanted = fresh() % count;
    if (!txn->get(kTable, entry(wanted, 0), value, failure)) return fail("no entry " + failure);
    if (!txn->put(kTable, entry(fresh(), 7), entry(wanted, 1), failure)) return fail(failure);
  }
  return txn->commit(Durability::kSynced, failure) ? 0 : fail(failure);
}

int sqlite(bool fill, const std::string& folder, std::uint64_t count) {
  sqlite3* db = nullptr;
  const std::string path = folder + "/store.sqlite";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  auto run = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  if (run("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
          "CREATE TABLE IF NOT EXISTS bench (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;"
          "BEGIN IMMEDIATE") != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  sqlite3_stmt *get = nullptr, *put = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT v FROM bench WHERE k = ?", -1, &get, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO bench VALUES (?, ?)", -1, &put, nullptr) !=
          SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  auto insert = [&](const std::string& key, const std::string& value) {
    sqlite3_bind_blob(put, 1, key.data(), 16, SQLITE_TRANSIENT);
    sqlite3_bind_blob(put, 2, value.data(), 16, SQLITE_TRANSIENT);
    const bool done = sqlite3_step(put) == SQLITE_DONE;
    sqlite3_reset(put);
    return done;
  };
  if (fill) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!insert(entry(i, 0), entry(i, 1))) return fail(sqlite3_errmsg(db));
    }
  } else {
    const std::uint64_t wanted = fresh() % count;
    const std::string key = entry(wanted, 0);
    sqlite3_bind_blob(get, 1, key.data(), 16, SQLITE_TRANSIENT);
    if (sqlite3_step(get) != SQLITE_ROW) return fail("no entry");
    if (!insert(entry(fresh(), 7), entry(wanted, 1))) return fail(sqlite3_errmsg(db));
  }
  sqlite3_finalize(get);
  sqlite3_finalize(put);
  if (run("COMMIT") != SQLITE_OK) return fail(sqlite3_errmsg(db));
  if (fill && run("PRAGMA wal_checkpoint(TRUNCATE)") != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return sqlite3_close(db) == SQLITE_OK ? 0 : fail("close");
}

long long bytes_of(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: store_pair fill|run|size lmdb|sqlite FOLDER [COUNT]");
  const std::string_view what = argv[1], engine = argv[2];
  const std::string folder = argv[3];
  if (what == "size") {
    const long long bytes = engine == "lmdb" ? bytes_of(folder + "/store.mdb")
                                             : bytes_of(folder + "/store.sqlite") +
                                                   bytes_of(folder + "/store.sqlite-wal");
    std::printf("%lld\n", bytes);
    return 0;
  }
  if (argc != 5) return fail("no COUNT");
  const std::uint64_t count = std::strtoull(argv[4], nullptr, 10);
  if (count == 0) return fail("COUNT must be at least 1");
  const bool fill = what == "fill";
  return engine == "lmdb" ? lmdb(fill, folder, count) : sqlite(fill, folder, count);
}
