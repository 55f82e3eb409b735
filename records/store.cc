// The store over LMDB: one environment a store, a named database a table.
#include "records/store.h"

#include <lmdb.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "platform/shared_file.h"

struct Store::Transaction::Handle {
  ~Handle() { end(); }
  void end() {
    if (txn != nullptr) mdb_txn_abort(std::exchange(txn, nullptr));
  }
  const Store::Environment* environment = nullptr;
  MDB_txn* txn = nullptr;  // none in a store that is not there: it holds nothing
  bool writes = false;
  bool kept = false;   // the writer's, which its store keeps
  bool in_use = false;
};

void Store::Transaction::HandleEnd::operator()(Handle* handle) const {
  if (handle->kept) {
    handle->end();
    handle->in_use = false;
  } else {
    delete handle;
  }
}

namespace {

// The stores open in this process, by their data file. LMDB's locks on the
// lock file are fcntl locks, which belong to the process: closing any
// descriptor of the file, a second environment's among them, lets go of
// all of them, and another process may then take the store for unused and
// write over what this one is writing. So a process opens a store once, and
// its users share it; a second open is refused.
struct OpenStore {
  std::uint64_t device = 0, inode = 0;
  long process = 0;  // a forked child opens its own
};
std::vector<OpenStore>& open_stores() {
  static std::vector<OpenStore> stores;
  return stores;
}

// An entry in open_stores() for as long as it lives.
class OpenStoreEntry {
 public:
  OpenStoreEntry() = default;
  OpenStoreEntry(const OpenStoreEntry&) = delete;
  OpenStoreEntry& operator=(const OpenStoreEntry&) = delete;
  ~OpenStoreEntry() {
    if (!entered_) return;
    std::erase_if(open_stores(), [this](const OpenStore& store) {
      return store.device == entry_.device && store.inode == entry_.inode &&
             store.process == entry_.process;
    });
  }
  // False where the store of `data` is open in this process already.
  bool enter(const platform::FileIdentity& data) {
    const long process = platform::process_id();
    for (const OpenStore& store : open_stores()) {
      if (store.device == data.device && store.inode == data.inode && store.process == process) {
        return false;
      }
    }
    entry_ = {data.device, data.inode, process};
    open_stores().push_back(entry_);
    entered_ = true;
    return true;
  }

 private:
  OpenStore entry_;
  bool entered_ = false;
};

}  // namespace

struct Store::Environment {
  ~Environment() {
    writer->end();
    if (env != nullptr) mdb_env_close(env);
  }
  // Left last, once LMDB's environment and the lock file are closed.
  OpenStoreEntry registered;
  // The lock file as checked before LMDB opened it and after, kept open as
  // long as LMDB's: closing any descriptor of a file lets go of the
  // process's fcntl locks on it, LMDB's among them.
  platform::File lock_before, lock_after;
  // The writer's handle, made with the store, so that a writer after a
  // hand-off takes nothing from the heap; ended before `env` is closed.
  std::unique_ptr<Transaction::Handle> writer = std::make_unique<Transaction::Handle>();
  MDB_env* env = nullptr;  // none where the store is missing and was not made
  std::string path;
  bool read_only = true;
};

namespace {

// What LMDB's lock file takes for its readers' table (126 readers).
constexpr std::size_t kLockFileBytes = 8192;

// The words that follow a path in a line for a store that reads as corrupt
// for the reason `what`.
std::string corrupt(const std::string& what) {
  return "it is corrupt (" + what +
         "); remove it and its lock file, and the next run makes it anew from the journal";
}

// The words for LMDB's result `rc` that follow a path in a line. Out of
// memory is not the store's to report: it ends the run as everywhere else.
std::string reason(int rc) {
  switch (rc) {
    case ENOMEM: throw std::bad_alloc();
    case MDB_MAP_FULL: return "the store is full";
    case MDB_DBS_FULL: return "the store holds too many tables";
    case MDB_TXN_FULL: return "the transaction is too large";
    case MDB_CORRUPTED:
    case MDB_PAGE_NOTFOUND:
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH: return corrupt(mdb_strerror(rc));
    default: return mdb_strerror(rc);
  }
}

// Whether the data file behind `env` (its descriptor `data`) holds every
// page that its last commit counts. LMDB reads pages through a map and checks
// none of them against the file's end: a file cut short would be read as a
// store that lacks what was in the lost pages, or end the run by SIGBUS. The
// size is taken after the commit is read, as another run's commit only ever
// grows the file.
bool holds_its_pages(MDB_env* env, mdb_filehandle_t data, std::string& why) {
  MDB_envinfo info;
  MDB_stat stat;
  int rc = mdb_env_info(env, &info);
  if (rc == MDB_SUCCESS) rc = mdb_env_stat(env, &stat);
  if (rc != MDB_SUCCESS) {
    why = reason(rc);
    return false;
  }
  platform::FileIdentity now;
  if (!platform::identify_descriptor(data, now)) {
    why = platform::last_error_text();
    return false;
  }
  const std::uint64_t size = now.size;
  const std::uint64_t needed = (std::uint64_t{info.me_last_pgno} + 1) * stat.ms_psize;
  if (size >= needed) return true;
  why = corrupt("cut short: " + std::to_string(size) + " bytes, where its pages take " +
                std::to_string(needed));
  return false;
}

bool fail(const std::string& path, const char* doing, const std::string& why,
          std::string& failure) {
  failure = std::string("Couldn't ") + doing + " store '" + path + "': " + why;
  return false;
}

MDB_val bytes_of(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}

std::string_view view_of(const MDB_val& value) {
  return {static_cast<const char*>(value.mv_data), value.mv_size};
}

// The file `name` in `folder` as the store may use it, into `identity`: a
// regular file of a single name, never reached through a link or waited
// for, made (mode 0600) where missing and `make` is set; the error number
// in `error` (ENOENT: missing). Checked for writing even by a reader, as
// LMDB writes its lock file, and a reader of another's file through a
// second name could show what it holds.
platform::File check_store_file(const platform::Folder& folder, const char* name, bool make,
                                platform::FileIdentity& identity, int& error,
                                std::string& failure) {
  platform::File file;
  if (!make) file = folder.open_file(name, platform::SharedUse::kRead, failure);
  if (make || file.is_open()) file = folder.open_file(name, platform::SharedUse::kAppend, failure);
  error = file.error();
  if (file.is_open() && !platform::identify_file(file, identity)) {
    error = errno;
    failure = platform::last_error_text();
    return platform::File::failed(error);
  }
  return file;
}

bool same_file(const platform::FileIdentity& one, const platform::FileIdentity& other) {
  return one.device == other.device && one.inode == other.inode;
}

// Begins a transaction, taking on the map size that another process grew
// the store to meanwhile.
int begin(MDB_env* env, unsigned flags, MDB_txn** txn) {
  int rc = mdb_txn_begin(env, nullptr, flags, txn);
  if (rc == MDB_MAP_RESIZED) {
    rc = mdb_env_set_mapsize(env, 0);
    if (rc == MDB_SUCCESS) rc = mdb_txn_begin(env, nullptr, flags, txn);
  }
  return rc;
}

}  // namespace

Store::Store() = default;
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

bool Store::open(const std::string& folder, bool make, std::string& failure) {
  return open(folder, make, StoreLimits{}, failure);
}

bool Store::open(const std::string& folder, bool make, const StoreLimits& limits,
                 std::string& failure) {
  auto environment = std::make_unique<Environment>();
  environment->path = folder + "/" + kStoreFileName;
  const std::string& path = environment->path;
  std::string why;
  platform::Folder directory = platform::Folder::open(folder, false, why);
  if (!directory.is_open()) {
    // No folder, no store: a reader finds it empty.
    if (directory.error() == ENOENT && !make) {
      environment_ = std::move(environment);
      return true;
    }
    return fail(path, "open", why, failure);
  }
  // LMDB opens its files by name: each is checked before, and the data file
  // again by the descriptor that LMDB opened, so that nothing planted at a
  // name (a link to another's file, a FIFO) is written through.
  platform::FileIdentity data, lock;
  int error = 0;
  if (!check_store_file(directory, kStoreFileName, make, data, error, why).is_open()) {
    if (error == ENOENT && !make) {
      environment_ = std::move(environment);
      return true;
    }
    return fail(path, "open", why, failure);
  }
  // Before any descriptor of its lock file is opened (and closed again).
  if (!environment->registered.enter(data)) {
    return fail(path, "open", "it is open in this process already (a process opens a store once)",
                failure);
  }
  // LMDB makes the lock file where it is missing, for a reader too.
  environment->lock_before = check_store_file(directory, kStoreLockName, true, lock, error, why);
  if (!environment->lock_before.is_open()) {
    return fail(path, "open", why + " (" + kStoreLockName + ")", failure);
  }
  // LMDB writes its lock file through memory: a page that a full disk
  // cannot give would end the run by SIGBUS, so a new one gets its room
  // here, where that is a failure that can be told.
  if (environment->lock_before.size() == 0 && !environment->lock_before.reserve(kLockFileBytes)) {
    return fail(path, "open", std::strerror(environment->lock_before.error()), failure);
  }
  int rc = mdb_env_create(&environment->env);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(environment->env, limits.map_bytes);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(environment->env, limits.tables);
  // Look-ups land anywhere in a file larger than a run reads: reading ahead
  // would only fill memory.
  // Read transactions belong to the transaction, not the thread: a reader
  // may be begun while another is open.
  const unsigned flags =
      MDB_NOSUBDIR | MDB_NORDAHEAD | MDB_NOTLS | (make ? 0u : unsigned{MDB_RDONLY});
  if (rc == MDB_SUCCESS) rc = mdb_env_open(environment->env, path.c_str(), flags, 0600);
  if (rc != MDB_SUCCESS) return fail(path, "open", reason(rc), failure);
  environment->read_only = !make;

  platform::FileIdentity opened;
  mdb_filehandle_t descriptor = -1;
  rc = mdb_env_get_fd(environment->env, &descriptor);
  if (rc != MDB_SUCCESS) return fail(path, "open", reason(rc), failure);
  if (!platform::identify_descriptor(descriptor, opened)) {
    return fail(path, "open", platform::last_error_text(), failure);
  }
  platform::FileIdentity lock_now;
  environment->lock_after = check_store_file(directory, kStoreLockName, true, lock_now, error, why);
  if (!same_file(opened, data) || !environment->lock_after.is_open() || !same_file(lock, lock_now)) {
    return fail(path, "open", "its files were replaced while it was opened", failure);
  }
  if (!holds_its_pages(environment->env, descriptor, why)) return fail(path, "open", why, failure);
  // Readers that killed runs left would hold old pages from reuse forever.
  int stale = 0;
  rc = mdb_reader_check(environment->env, &stale);
  if (rc != MDB_SUCCESS) return fail(path, "open", reason(rc), failure);
  environment_ = std::move(environment);
  return true;
}

bool Store::exists() const { return environment_ != nullptr && environment_->env != nullptr; }

const std::string& Store::path() const {
  static const std::string none;
  return environment_ != nullptr ? environment_->path : none;
}

std::optional<Store::Transaction> Store::read(std::string& failure) const {
  if (environment_ == nullptr) {
    fail("", "read", "it is not open", failure);
    return std::nullopt;
  }
  Transaction::HandlePointer handle(new Transaction::Handle);
  handle->environment = environment_.get();
  if (environment_->env != nullptr) {
    const int rc = begin(environment_->env, MDB_RDONLY, &handle->txn);
    if (rc != MDB_SUCCESS) {
      fail(environment_->path, "read", reason(rc), failure);
      return std::nullopt;
    }
  }
  return Transaction(std::move(handle));
}

std::optional<Store::Transaction> Store::write(std::string& failure) {
  if (environment_ == nullptr || environment_->env == nullptr || environment_->read_only) {
    fail(path(), "write", "it is open for reading only", failure);
    return std::nullopt;
  }
  // One writer at a time: a second in this process would wait for itself.
  Transaction::Handle& writer = *environment_->writer;
  if (writer.in_use) {
    fail(environment_->path, "write", "a transaction of this run's writes already", failure);
    return std::nullopt;
  }
  writer.environment = environment_.get();
  writer.writes = true;
  writer.kept = true;
  writer.in_use = true;
  Transaction::HandlePointer handle(&writer);
  const int rc = begin(environment_->env, 0, &handle->txn);
  if (rc != MDB_SUCCESS) {
    fail(environment_->path, "write", reason(rc), failure);
    return std::nullopt;
  }
  return Transaction(std::move(handle));
}

Store::Transaction::Transaction(HandlePointer handle) : handle_(std::move(handle)) {}
Store::Transaction::~Transaction() = default;
Store::Transaction::Transaction(Transaction&&) noexcept = default;

namespace {

// The table `table` in `txn`, made where missing and `make` is set: false
// with `rc` MDB_NOTFOUND where it is missing.
int open_table(MDB_txn* txn, std::string_view table, bool make, MDB_dbi& dbi) {
  if (table.empty() || table.size() > kLongestTableName ||
      table.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  char name[kLongestTableName + 1];  // not from the heap: a commit may follow a hand-off
  table.copy(name, table.size());
  name[table.size()] = '\0';
  return mdb_dbi_open(txn, name, make ? unsigned{MDB_CREATE} : 0u, &dbi);
}

bool fits(std::string_view key, std::string_view value) {
  return !key.empty() && key.size() <= kLongestKey && value.size() <= kLongestValue;
}

}  // namespace

bool Store::Transaction::get(std::string_view table, std::string_view key, std::string_view& value,
                             std::string& failure) {
  failure.clear();
  if (handle_->txn == nullptr) return false;
  MDB_dbi dbi = 0;
  int rc = open_table(handle_->txn, table, false, dbi);
  MDB_val found{0, nullptr};
  if (rc == MDB_SUCCESS) {
    if (!fits(key, {})) return false;  // no such key is ever put
    MDB_val wanted = bytes_of(key);
    rc = mdb_get(handle_->txn, dbi, &wanted, &found);
  }
  if (rc == MDB_NOTFOUND) return false;
  if (rc != MDB_SUCCESS) return fail(handle_->environment->path, "read", reason(rc), failure);
  value = view_of(found);
  return true;
}

bool Store::Transaction::put(std::string_view table, std::string_view key, std::string_view value,
                             std::string& failure) {
  const std::string& path = handle_->environment->path;
  if (!handle_->writes) return fail(path, "write", "the transaction only reads", failure);
  if (!fits(key, value)) return fail(path, "write", "a key or value too long or empty", failure);
  MDB_dbi dbi = 0;
  int rc = open_table(handle_->txn, table, true, dbi);
  if (rc == MDB_SUCCESS) {
    MDB_val k = bytes_of(key), v = bytes_of(value);
    rc = mdb_put(handle_->txn, dbi, &k, &v, 0);
  }
  return rc == MDB_SUCCESS || fail(path, "write", reason(rc), failure);
}

bool Store::Transaction::erase(std::string_view table, std::string_view key,
                               std::string& failure) {
  const std::string& path = handle_->environment->path;
  if (!handle_->writes) return fail(path, "write", "the transaction only reads", failure);
  if (!fits(key, {})) return true;
  MDB_dbi dbi = 0;
  int rc = open_table(handle_->txn, table, false, dbi);
  if (rc == MDB_SUCCESS) {
    MDB_val k = bytes_of(key);
    rc = mdb_del(handle_->txn, dbi, &k, nullptr);
  }
  return rc == MDB_SUCCESS || rc == MDB_NOTFOUND || fail(path, "write", reason(rc), failure);
}

namespace {

// Hands `use` each key of `dbi` from `from` on (all where empty).
int walk(MDB_txn* txn, MDB_dbi dbi, std::string_view from,
         const std::function<bool(std::string_view, std::string_view)>& use) {
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(txn, dbi, &cursor);
  if (rc != MDB_SUCCESS) return rc;
  // Closed however the walk ends: `use` may run out of memory.
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closing(cursor, mdb_cursor_close);
  MDB_val key = bytes_of(from), value{0, nullptr};
  rc = mdb_cursor_get(cursor, &key, &value, from.empty() ? MDB_FIRST : MDB_SET_RANGE);
  while (rc == MDB_SUCCESS && use(view_of(key), view_of(value))) {
    rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT);
  }
  return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

}  // namespace

bool Store::Transaction::scan(
    std::string_view table, std::string_view from,
    const std::function<bool(std::string_view key, std::string_view value)>& use,
    std::string& failure) {
  if (handle_->txn == nullptr) return true;
  if (from.size() > kLongestKey) return true;
  MDB_dbi dbi = 0;
  int rc = open_table(handle_->txn, table, false, dbi);
  if (rc == MDB_SUCCESS) rc = walk(handle_->txn, dbi, from, use);
  return rc == MDB_SUCCESS || rc == MDB_NOTFOUND ||
         fail(handle_->environment->path, "read", reason(rc), failure);
}

bool Store::Transaction::tables(std::vector<std::string>& names, std::string& failure) {
  names.clear();
  if (handle_->txn == nullptr) return true;
  MDB_dbi main = 0;
  int rc = mdb_dbi_open(handle_->txn, nullptr, 0, &main);
  if (rc == MDB_SUCCESS) {
    rc = walk(handle_->txn, main, {}, [&](std::string_view name, std::string_view) {
      names.emplace_back(name);
      return true;
    });
  }
  return rc == MDB_SUCCESS || fail(handle_->environment->path, "read", reason(rc), failure);
}

bool Store::Transaction::drop(std::string_view table, std::string& failure) {
  const std::string& path = handle_->environment->path;
  if (!handle_->writes) return fail(path, "write", "the transaction only reads", failure);
  MDB_dbi dbi = 0;
  int rc = open_table(handle_->txn, table, false, dbi);
  if (rc == MDB_SUCCESS) rc = mdb_drop(handle_->txn, dbi, 1);
  return rc == MDB_SUCCESS || rc == MDB_NOTFOUND || fail(path, "write", reason(rc), failure);
}

bool Store::Transaction::commit(Durability durability, std::string& failure) {
  MDB_txn* txn = std::exchange(handle_->txn, nullptr);
  if (txn == nullptr) return true;
  if (!handle_->writes) {
    mdb_txn_abort(txn);
    return true;
  }
  // A lazy commit writes its pages and leaves them to the system; a synced
  // one writes them to storage, then the page that makes them the store's.
  MDB_env* env = mdb_txn_env(txn);
  int rc = mdb_env_set_flags(env, MDB_NOSYNC, durability == Durability::kLazy ? 1 : 0);
  if (rc != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    return fail(handle_->environment->path, "write", reason(rc), failure);
  }
  rc = mdb_txn_commit(txn);
  return rc == MDB_SUCCESS || fail(handle_->environment->path, "write", reason(rc), failure);
}
