// The gateway's store: the state that a run looks up by key rather than by
// reading everything its gateway ever did (the history of messages handed
// on, and what the news side's screening keeps: allowed and denied posters,
// held articles, tokens, counters), in one LMDB file beside the journal's
// day files ("FOLDER/store.mdb", its lock "FOLDER/store.mdb-lock"), chosen
// over SQLite by make bench's side-by-side rows (a run's open, look-up and
// synced commit: 0.4 ms against 1.1 ms at 3 M entries, the same size).
//
// A store is written by one transaction at a time (LMDB's own lock), read by
// any number meanwhile; a run killed at any point leaves the last committed
// transaction whole (copy-on-write pages, two meta pages). Each table is an
// LMDB named database; keys and values are bytes, at most kLongestKey and
// kLongestValue. The files are refused where they are not regular files of
// their own (a link, a FIFO, a folder planted at the name), before LMDB opens
// them and again by the descriptor it opened; they are made with mode 0600.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kLongestKey = 511;      // LMDB's default key limit
inline constexpr std::size_t kLongestValue = 1 << 20;
inline constexpr std::size_t kLongestTableName = 255;
// The store's files in its folder.
inline constexpr const char* kStoreFileName = "store.mdb";
inline constexpr const char* kStoreLockName = "store.mdb-lock";
// The address space that a store maps: room for years of a big site's
// history (some 3 M lines take a few hundred MB); the file grows only as it
// fills. No more than valgrind's address space takes (48 GiB): the programs'
// tests run under it too (make memcheck), and a larger map fails there.
inline constexpr std::size_t kStoreMapBytes = std::size_t{32} << 30;
// The tables that a store opens room for, where its opener asks no more
// (each transaction takes some bytes a table of room: a run that asks for
// thousands pays for them in page faults).
inline constexpr unsigned kStoreTables = 128;

// What a store is opened for: the address space it maps, the most its file
// can grow to; and the most tables it may hold in this process.
struct StoreLimits {
  std::size_t map_bytes = kStoreMapBytes;
  unsigned tables = kStoreTables;
};

// Whether a commit reaches storage before it returns: a record that stops a
// repeat must (kSynced); one that only tells where a message went may be
// left to the system (kLazy: never torn by a killed run, but a crash of the
// machine may lose the last commits).
enum class Durability { kSynced, kLazy };

class Store {
 public:
  class Transaction;

  Store();
  ~Store();
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;

  // Opens the store in `folder` (an existing folder), making its files where
  // they are missing and `make` is set; without `make` a missing store (or
  // folder) is opened as empty and read-only (`exists()` false), so that a
  // reader never makes one. False, with `failure` ("Couldn't open store
  // 'FOLDER/store.mdb': REASON"), where it cannot be opened.
  bool open(const std::string& folder, bool make, std::string& failure);
  // As open(), within `limits` (a history of many days asks for a table
  // each; a test of a full store for a small map).
  bool open(const std::string& folder, bool make, const StoreLimits& limits,
            std::string& failure);
  bool exists() const;
  const std::string& path() const;

  // A transaction: read-only, or the one writer (waits for another writer to
  // commit or abort). Aborted where it ends without commit().
  std::optional<Transaction> read(std::string& failure) const;
  std::optional<Transaction> write(std::string& failure);

 private:
  struct Environment;
  std::unique_ptr<Environment> environment_;
};

class Store::Transaction {
 public:
  ~Transaction();  // aborts what is not committed
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;

  // The value at `key` in `table` into `value` (valid until the transaction
  // ends or writes): true where found; false where not, with `failure`
  // empty, or where the look-up failed, with `failure`. A table that is not
  // there holds nothing.
  bool get(std::string_view table, std::string_view key, std::string_view& value,
           std::string& failure);
  // Sets or removes `key` in `table` (made where missing); false, with
  // `failure`, where that fails (a full store: "the store is full").
  bool put(std::string_view table, std::string_view key, std::string_view value,
           std::string& failure);
  bool erase(std::string_view table, std::string_view key, std::string& failure);

  // Hands `use` each key of `table` from `from` on, in byte order, with its
  // value, until `use` returns false or the table ends. False, with
  // `failure`, where reading fails.
  bool scan(std::string_view table, std::string_view from,
            const std::function<bool(std::string_view key, std::string_view value)>& use,
            std::string& failure);

  // The tables in the store, in byte order; dropping one frees its pages
  // without touching any other (a day of history goes at once).
  bool tables(std::vector<std::string>& names, std::string& failure);
  bool drop(std::string_view table, std::string& failure);

  // Makes what the transaction wrote the store's; false, with `failure`,
  // where that fails (then nothing of it is).
  bool commit(Durability durability, std::string& failure);

 private:
  friend class Store;
  struct Handle;
  // Ends a handle: the writer's, made with its store, is kept for the next
  // writer, so that a commit after a hand-off takes nothing from the heap.
  struct HandleEnd {
    void operator()(Handle* handle) const;
  };
  using HandlePointer = std::unique_ptr<Handle, HandleEnd>;
  explicit Transaction(HandlePointer handle);
  HandlePointer handle_;
};
