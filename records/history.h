// The journal's history in the store beside it: each line of the day files
// under the digest of its Message-ID, so that a run asks whether a message
// was handed on already, and listgate status where it went, in a few
// look-ups, whatever the journal's length and its days kept. The text days stay the
// administrator's log and the source of the history: a store that is
// missing (an upgrade; one removed to be rebuilt) or behind them (a run
// killed between its line and its record) is brought up to them by the next
// run that records (History::open).
//
// The days are kept in spans of a table each, "history/FIRST-LAST" (the
// days kept and the one begun in four or five spans, counted from
// 1970-01-01), so that a look-up descends a few B-trees whatever the days
// kept; a key is the first 16 bytes of the SHA-256 digest of the Message-ID
// (as a journal line writes it), then the line's day file (YYYYMMDD as a
// number, 4 bytes), its time (seconds, 4 bytes) and its offset in the day
// file (8 bytes), each most significant first, so that a Message-ID's lines
// sit side by side, oldest first; the value "OUTCOME LENGTH". The table
// "history-covered" holds, for each day, how many of its file's bytes are
// recorded: a day whose file is gone leaves it (as the journal removes its
// old day files), and its records, which stay in their span's table until
// every day of the span has gone and the table is dropped whole, count no
// more. Its key "layout" names this layout: a store without it (new, or of
// a build that kept a table a day) has its history made anew from the days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/store.h"

inline constexpr std::string_view kHistoryTablePrefix = "history/";
inline constexpr std::string_view kHistoryCoveredTable = "history-covered";

// The offset of a record whose line could not be written.
inline constexpr std::uint64_t kNoLineOffset = ~std::uint64_t{0};

// The SHA-256 digest of `message_id`, taking nothing from the heap.
inline constexpr std::size_t kMessageIdDigestBytes = 32;
void message_id_sha256(std::string_view message_id,
                       unsigned char (&digest)[kMessageIdDigestBytes]);

// The first 16 bytes of the SHA-256 digest of `message_id`.
std::string message_id_digest(std::string_view message_id);

// A line of a Message-ID's history, as its record tells it.
struct HistoryLine {
  std::string day;  // "YYYYMMDD", the day file's name
  long long seconds = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string_view outcome;
};

// The lines recorded for `message_id` in `txn`, oldest first, each to `use`.
// False, with `failure`, where the store cannot be read.
bool history_lines(Store::Transaction& txn, std::string_view message_id,
                   const std::function<void(const HistoryLine&)>& use, std::string& failure);

// A run's history: the store beside its journal, open for the run.
class History {
 public:
  // Opens (makes) the store in the journal's `folder` and brings it up to
  // the day files there: a day not in it is read in whole, the last two
  // days (the only ones that runs append to) from where it left them, and
  // a day whose file is gone dropped. False, with `failure` (naming the
  // store or the day file), where that fails: the message is then kept.
  // Without `every_day` (a gateway whose history stops no repeat), a day
  // file that cannot be read is left out, to be read by a later run.
  // `days` is the journal's days kept, which sets the span of a table.
  bool open(const std::string& folder, bool every_day, int days, std::string& failure);
  bool is_open() const { return store_.exists(); }

  // The run's store, for the rest of what the run keeps there: a process
  // opens a store once (a second environment of the same file in one
  // process would let go of the first one's locks when it closes).
  Store& store() { return store_; }

  // Whether a line of `message_id` with `outcome` is recorded.
  bool holds(std::string_view message_id, std::string_view outcome, bool& held,
             std::string& failure);

  // Records the line of `message_id` (as written) at `offset` of the day
  // file `day`, `length` bytes, and commits it with `durability`.
  bool record(std::string_view message_id, long long seconds, std::string_view outcome,
              const std::string& day, std::size_t offset, std::size_t length,
              Durability durability, std::string& failure);

 private:
  bool catch_up(bool every_day, std::vector<std::string> names, std::string& failure);
  std::string folder_;
  int span_days_ = 8;
  Store store_;
};
