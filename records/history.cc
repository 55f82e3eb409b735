#include "records/history.h"

// The digest's own functions, which work in memory alone: OpenSSL's EVP
// interface, which the one-call SHA256() goes through, reads the library's
// configuration and sets up its providers at its first use, a fifth of a
// run's time.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "platform/folder.h"
#include "platform/shared_file.h"
#include "records/journal.h"

namespace {

constexpr std::size_t kDigestBytes = 16;
constexpr std::size_t kKeyBytes = kDigestBytes + 4 + 4 + 8;  // digest, day, time, offset
constexpr long long kSecondsADay = 24 * 60 * 60;
// The layout of the history's tables, under kLayoutKey in the covered
// table: a store without it (new, or from a build that kept a table a day)
// has its history made anew from the day files.
constexpr std::string_view kLayoutKey = "layout";
constexpr std::string_view kLayout = "spans-1";

// Bytes written into room of their own, not the heap's: a record follows
// the hand-off, after which a run takes nothing more from there.
template <std::size_t N>
class Bytes {
 public:
  void append(std::string_view bytes) {
    const std::size_t count = std::min(bytes.size(), N - size_);
    bytes.copy(data_ + size_, count);
    size_ += count;
  }
  // `number`'s low `width` bytes, most significant first.
  void append_number(std::uint64_t number, int width = 8) {
    for (int shift = (width - 1) * 8; shift >= 0 && size_ < N; shift -= 8) {
      data_[size_++] = static_cast<char>((number >> shift) & 0xff);
    }
  }
  void append_digits(std::uint64_t number) {
    size_ = static_cast<std::size_t>(std::to_chars(data_ + size_, data_ + N, number).ptr - data_);
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[N];
  std::size_t size_ = 0;
};

// "history/FIRST-LAST", days as the day files name them.
constexpr std::size_t kSpanNameBytes = 8 + 1 + 8;
using TableName = Bytes<kHistoryTablePrefix.size() + kSpanNameBytes>;

std::uint64_t number_at(std::string_view bytes, std::size_t at, std::size_t width = 8) {
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < width; ++i) {
    number = (number << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return number;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The days from 1970-01-01 to the day file `day` ("YYYYMMDD"), by the
// journal's reading of a line's time.
long long epoch_day(std::string_view day) {
  char text[] = "time=YYYY-MM-DDT00:00:00Z";
  day.substr(0, 4).copy(text + 5, 4);
  day.substr(4, 2).copy(text + 10, 2);
  day.substr(6, 2).copy(text + 13, 2);
  return JournalLine{std::string_view(text, sizeof text - 1)}.seconds() / kSecondsADay;
}

// The table of the span of `span_days` that holds `day`: spans are counted
// from 1970-01-01, so that every run puts a day in the same one.
TableName table_of(std::string_view day, int span_days) {
  const long long span = std::max(span_days, 1);
  const long long first = epoch_day(day) / span * span;
  // The days' names as journal_day() makes them, without its string: a
  // record follows the hand-off.
  auto append_day = [](TableName& table, long long epoch) {
    const platform::UtcTime time = platform::utc_time(epoch * kSecondsADay);  // YYYY-MM-DDT...
    const std::string_view text(time.text);
    table.append(text.substr(0, 4));
    table.append(text.substr(5, 2));
    table.append(text.substr(8, 2));
  };
  TableName table;
  table.append(kHistoryTablePrefix);
  append_day(table, first);
  table.append("-");
  append_day(table, first + span - 1);
  return table;
}

// The first and last day of a span's table; nothing where `table` is none.
struct Span {
  std::string_view first, last;
};
std::optional<Span> span_of(std::string_view table) {
  if (!table.starts_with(kHistoryTablePrefix)) return std::nullopt;
  table.remove_prefix(kHistoryTablePrefix.size());
  if (table.size() != kSpanNameBytes || table[8] != '-') return std::nullopt;
  Span span{table.substr(0, 8), table.substr(9)};
  if (!is_journal_day(span.first) || !is_journal_day(span.last)) return std::nullopt;
  return span;
}

// How many bytes of `day`'s file the store holds the lines of; nothing
// where it holds none of the day.
bool covered_of(Store::Transaction& txn, std::string_view day, std::optional<std::uint64_t>& covered,
                std::string& failure) {
  covered.reset();
  std::string_view value;
  if (txn.get(kHistoryCoveredTable, day, value, failure)) {
    covered = parse_number(value);
    return true;
  }
  return failure.empty();
}

bool set_covered(Store::Transaction& txn, std::string_view day, std::uint64_t covered,
                 std::string& failure) {
  Bytes<20> digits;
  digits.append_digits(covered);
  return txn.put(kHistoryCoveredTable, day, digits.view(), failure);
}

bool put_line(Store::Transaction& txn, std::string_view day, int span_days,
              std::string_view message_id, long long seconds, std::string_view outcome,
              std::uint64_t offset, std::uint64_t length, std::string& failure) {
  unsigned char digest[kMessageIdDigestBytes];
  message_id_sha256(message_id, digest);
  Bytes<kKeyBytes> key;
  key.append(std::string_view(reinterpret_cast<const char*>(digest), kDigestBytes));
  key.append_number(parse_number(day).value_or(0), 4);
  key.append_number(static_cast<std::uint64_t>(std::clamp(seconds, 0LL, 0xffffffffLL)), 4);
  key.append_number(offset);
  Bytes<kLongestKey> value;  // an outcome is a word of the gateway's
  value.append(outcome);
  value.append(" ");
  value.append_digits(length);
  return txn.put(table_of(day, span_days).view(), key.view(), value.view(), failure);
}

// The history's span tables in `txn`, oldest first.
bool span_tables(Store::Transaction& txn, std::vector<std::string>& spans, std::string& failure) {
  if (!txn.tables(spans, failure)) return false;
  std::erase_if(spans, [](const std::string& table) { return !span_of(table); });
  return true;
}

// Each record of the Message-ID of `digest` (message_id_digest()) in the
// span table `table` whose day is kept (its file there at the last
// catch-up: a span outlives its first days), to `use` (which stops the walk
// by returning false).
bool walk_span(Store::Transaction& txn, const std::string& table, std::string_view digest,
               const std::function<bool(const HistoryLine&)>& use, std::string& failure) {
  bool unread = false;
  bool read = txn.scan(table, digest, [&](std::string_view key, std::string_view value) {
    if (key.size() != kKeyBytes || !key.starts_with(digest)) return false;
    HistoryLine line;
    line.day = std::to_string(number_at(key, kDigestBytes, 4));
    line.day.insert(0, 8 - std::min<std::size_t>(line.day.size(), 8), '0');
    std::optional<std::uint64_t> covered;
    if (!covered_of(txn, line.day, covered, failure)) {
      unread = true;
      return false;
    }
    if (!covered) return true;
    const std::size_t blank = value.rfind(' ');
    line.seconds = static_cast<long long>(number_at(key, kDigestBytes + 4, 4));
    line.offset = number_at(key, kDigestBytes + 8);
    line.outcome = value.substr(0, blank == std::string_view::npos ? 0 : blank);
    line.length = blank == std::string_view::npos
                      ? 0
                      : parse_number(value.substr(blank + 1)).value_or(0);
    return use(line);
  }, failure);
  return read && !unread;
}

// Records the lines of the day file `day` in `folder` from `from` on, and
// how far they are recorded: to the end of its last whole line (a line that
// a crash cut short is recorded, as the repeat check counts it, and read
// again until it has its end). A line longer than any a gateway writes is
// passed over.
bool replay_day(Store::Transaction& txn, const std::string& folder, const std::string& day,
                int span_days, std::uint64_t from, std::string& failure) {
  bool recorded = true;
  DayReader reader;
  const DayScan read = reader.scan(folder + "/" + day, from, [&](std::string_view piece,
                                                                 std::uint64_t offset) {
    for (std::size_t start = 0, end; start < piece.size(); start = end + 1) {
      end = std::min(piece.find('\n', start), piece.size());
      const std::size_t length = end - start + (end < piece.size() ? 1 : 0);
      JournalLine line{piece.substr(start, end - start)};
      std::string_view id = line.value("message-id");
      if (!line.text.empty() && !id.empty() &&
          !put_line(txn, day, span_days, id, line.seconds(), line.value("outcome"),
                    offset + start, length, failure)) {
        recorded = false;
        return true;
      }
    }
    return false;
  }, failure);
  if (read == DayScan::kGone) return true;
  if (read == DayScan::kUnreadable || !recorded) return false;
  return set_covered(txn, day, reader.lines_end(), failure);
}

}  // namespace

void message_id_sha256(std::string_view message_id,
                       unsigned char (&digest)[kMessageIdDigestBytes]) {
  static_assert(kMessageIdDigestBytes == SHA256_DIGEST_LENGTH);
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, message_id.data(), message_id.size());
  SHA256_Final(digest, &context);
}

std::string message_id_digest(std::string_view message_id) {
  unsigned char digest[kMessageIdDigestBytes];
  message_id_sha256(message_id, digest);
  return std::string(reinterpret_cast<const char*>(digest), kDigestBytes);
}

bool history_lines(Store::Transaction& txn, std::string_view message_id,
                   const std::function<void(const HistoryLine&)>& use, std::string& failure) {
  std::vector<std::string> spans;
  if (!span_tables(txn, spans, failure)) return false;
  const std::string digest = message_id_digest(message_id);
  for (const std::string& span : spans) {
    if (!walk_span(txn, span, digest, [&](const HistoryLine& line) {
          use(line);
          return true;
        }, failure)) {
      return false;
    }
  }
  return true;
}

namespace {

// The days of a span's table: the days kept and the one begun in four
// spans, five where they do not begin one.
int span_days_of(int days_kept) { return (std::max(days_kept, 0) + 1 + 3) / 4; }

}  // namespace

bool History::open(const std::string& folder, bool every_day, int days, std::string& failure) {
  folder_ = folder;
  span_days_ = span_days_of(days);
  std::vector<std::string> names;
  if (!journal_days(folder_, names, failure)) return false;
  // Room for a table a day kept and the one begun, or for each day file
  // there (the days kept lowered, the old ones not yet removed): as many
  // as a store of a table a day holds, which is made anew in one
  // transaction; beside the store's other tables.
  const std::size_t kept = static_cast<std::size_t>(std::max(days, 0)) + 2;
  StoreLimits limits;
  limits.tables += static_cast<unsigned>(std::max(kept, names.size()));
  return store_.open(folder, true, limits, failure) && catch_up(every_day, std::move(names), failure);
}

namespace {

// What a catch-up finds to do: where each day's replay begins, the days
// recorded whose file is gone, the spans all of whose days are, and whether
// the history is of another layout, to be made anew.
struct CatchUp {
  std::map<std::string, std::uint64_t> behind;
  std::vector<std::string> gone_days;
  std::vector<std::string> gone_spans;
  bool remake = false;
  bool empty() const { return behind.empty() && gone_days.empty() && gone_spans.empty() && !remake; }
};

bool find_gone(Store::Transaction& txn, const std::vector<std::string>& names, CatchUp& work,
               std::string& failure) {
  if (!txn.scan(kHistoryCoveredTable, {}, [&](std::string_view day, std::string_view) {
        if (is_journal_day(day) && !std::binary_search(names.begin(), names.end(), day)) {
          work.gone_days.emplace_back(day);
        }
        return true;
      }, failure)) {
    return false;
  }
  std::vector<std::string> spans;
  if (!span_tables(txn, spans, failure)) return false;
  for (const std::string& table : spans) {
    const Span span = *span_of(table);
    auto first = std::lower_bound(names.begin(), names.end(), span.first);
    if (first == names.end() || *first > span.last) work.gone_spans.push_back(table);
  }
  return true;
}

// Drops the history's tables, of whatever layout, and marks the store's
// history as of this one.
bool clear_history(Store::Transaction& txn, std::string& failure) {
  std::vector<std::string> tables;
  if (!txn.tables(tables, failure)) return false;
  for (const std::string& table : tables) {
    if ((table.starts_with(kHistoryTablePrefix) || table == kHistoryCoveredTable) &&
        !txn.drop(table, failure)) {
      return false;
    }
  }
  return txn.put(kHistoryCoveredTable, kLayoutKey, kLayout, failure);
}

}  // namespace

bool History::catch_up(bool every_day, std::vector<std::string> names, std::string& failure) {
  CatchUp work;
  {
    auto txn = store_.read(failure);
    if (!txn) return false;
    std::string_view layout;
    work.remake = !txn->get(kHistoryCoveredTable, kLayoutKey, layout, failure) || layout != kLayout;
    if (!failure.empty()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::optional<std::uint64_t> covered;
      if (!work.remake && !covered_of(*txn, names[i], covered, failure)) return false;
      if (!covered) {
        work.behind[names[i]] = 0;
      } else if (i + 2 >= names.size()) {
        std::string why;
        platform::File file =
            platform::open_shared_file(folder_ + "/" + names[i], platform::SharedUse::kRead, why);
        if (file.is_open() && file.size() > *covered) work.behind[names[i]] = *covered;
      }
    }
    if (!work.remake && !find_gone(*txn, names, work, failure)) return false;
  }
  if (work.empty()) return true;
  auto txn = store_.write(failure);
  if (!txn) return false;
  if (work.remake && !clear_history(*txn, failure)) return false;
  for (const auto& [day, from] : work.behind) {
    std::string unread;
    if (!replay_day(*txn, folder_, day, span_days_, from, unread)) {
      // A failed put leaves the transaction unusable: nothing is kept.
      if (every_day || unread.find("Couldn't read journal") != 0) {
        failure = unread;
        return false;
      }
    }
  }
  for (const std::string& day : work.gone_days) {
    if (!txn->erase(kHistoryCoveredTable, day, failure)) return false;
  }
  for (const std::string& span : work.gone_spans) {
    if (!txn->drop(span, failure)) return false;
  }
  return txn->commit(Durability::kSynced, failure);
}

bool History::holds(std::string_view message_id, std::string_view outcome, bool& held,
                    std::string& failure) {
  held = false;
  auto txn = store_.read(failure);
  if (!txn) return false;
  std::vector<std::string> spans;
  if (!span_tables(*txn, spans, failure)) return false;
  const std::string digest = message_id_digest(message_id);
  // The newest span first, where a repeat is likeliest.
  for (auto span = spans.rbegin(); span != spans.rend() && !held; ++span) {
    if (!walk_span(*txn, *span, digest, [&](const HistoryLine& line) {
          held = line.outcome == outcome;
          return !held;
        }, failure)) {
      return false;
    }
  }
  return true;
}

bool History::record(std::string_view message_id, long long seconds, std::string_view outcome,
                     const std::string& day, std::size_t offset, std::size_t length,
                     Durability durability, std::string& failure) {
  auto txn = store_.write(failure);
  if (!txn) return false;
  std::optional<std::uint64_t> covered;
  if (!covered_of(*txn, day, covered, failure)) return false;
  if (!message_id.empty() &&
      !put_line(*txn, day, span_days_, message_id, seconds, outcome, offset, length, failure)) {
    return false;
  }
  // Recorded up to here only where every line before it is (the first line
  // of a day begun since the store was opened, too); else the next run's
  // catch_up() reads the day on from where it is recorded. A day begun
  // since is kept from here on all the same, so that its records count.
  const bool follows = covered ? *covered == offset : offset == 0;
  if (follows || !covered) {
    if (!set_covered(*txn, day, follows ? offset + length : 0, failure)) return false;
  }
  return txn->commit(durability, failure);
}
