#include "records/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/folder.h"
#include "platform/shared_file.h"

namespace {

constexpr long long kSecondsADay = 24 * 60 * 60;

}  // namespace

bool journal_days(const std::string& folder, std::vector<std::string>& days,
                  std::string& failure) {
  if (!platform::read_directory(folder, days)) {
    std::string reason = platform::last_error_text();
    std::size_t slash = folder.find_last_of('/');
    std::vector<std::string> beside;
    if (errno == ENOENT &&
        platform::read_directory(slash == std::string::npos ? "." : folder.substr(0, slash + 1),
                                 beside)) {
      return true;
    }
    failure = "Couldn't read journal folder '" + folder + "': " + reason;
    return false;
  }
  std::erase_if(days, [](const std::string& name) { return !is_journal_day(name); });
  std::sort(days.begin(), days.end());
  return true;
}

DayScan DayReader::scan(const std::string& path, std::uint64_t from,
                        const std::function<bool(std::string_view, std::uint64_t)>& use,
                        std::string& failure) {
  lines_end_ = from;
  platform::File file = platform::open_shared_file(path, platform::SharedUse::kRead, failure);
  if (!file.is_open()) {
    if (file.error() == ENOENT) return DayScan::kGone;
    failure = "Couldn't read journal '" + path + "': " + failure;
    return DayScan::kUnreadable;
  }
  std::uint64_t at = from;  // where the next read begins; the buffer holds the `kept` bytes before
  std::size_t kept = 0;     // a line begun at the buffer's start
  bool passing = false;     // within a line too long to be one of ours
  for (;;) {
    if (kept == size_) {
      if (size_ < kLongestJournalLine) {
        grow();
      } else {
        kept = 0;
        passing = true;
      }
    }
    long count = file.read_at(buffer_.get() + kept, size_ - kept, static_cast<std::size_t>(at));
    if (count < 0) {
      failure = "Couldn't read journal '" + path + "': " + std::strerror(file.error());
      return DayScan::kUnreadable;
    }
    const std::uint64_t base = at - kept;  // where the buffer's first byte lies in the file
    if (count == 0) {
      bool stopped = kept > 0 && !passing && use(std::string_view(buffer_.get(), kept), base);
      return stopped ? DayScan::kStopped : DayScan::kRead;
    }
    at += static_cast<std::uint64_t>(count);
    std::string_view bytes(buffer_.get(), kept + static_cast<std::size_t>(count));
    std::size_t start = 0;
    if (passing) {
      std::size_t end = bytes.find('\n');
      if (end == std::string_view::npos) {
        kept = 0;
        continue;
      }
      passing = false;
      start = end + 1;
      lines_end_ = base + start;
    }
    std::size_t last_end = bytes.rfind('\n');
    if (last_end != std::string_view::npos && last_end >= start) {
      if (use(bytes.substr(start, last_end + 1 - start), base + start)) return DayScan::kStopped;
      start = last_end + 1;
      lines_end_ = base + start;
    }
    kept = bytes.size() - start;
    if (start > 0) std::memmove(buffer_.get(), bytes.data() + start, kept);
  }
}

void DayReader::grow() {
  auto larger = std::make_unique_for_overwrite<char[]>(2 * size_);
  std::copy_n(buffer_.get(), size_, larger.get());
  buffer_ = std::move(larger);
  size_ *= 2;
}

bool is_journal_day(std::string_view name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char byte) {
           return byte >= '0' && byte <= '9';
         });
}

std::string journal_day(long long seconds) {
  std::string time = platform::utc_time(seconds).text;  // YYYY-MM-DDThh:mm:ssZ
  return time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
}

bool Journal::open(const JournalSettings& settings, std::string& failure) {
  long long now = platform::seconds_now();
  day_ = journal_day(now);
  path_ = settings.folder + "/" + day_;
  std::string why;
  // Every run but the first of all finds the folder there.
  file_ = platform::open_shared_file(path_, platform::SharedUse::kAppend, why);
  if (!file_.is_open() && (file_.error() == ENOENT || file_.error() == ENOTDIR)) {
    // Making the folder tells what stands in the way where it is there; a
    // new folder's name is written to storage, as the day file's will be.
    if (!platform::make_directory(settings.folder) ||
        !platform::sync_directory(settings.folder + "/..")) {
      failure = "Couldn't make journal folder '" + settings.folder +
                "': " + platform::last_error_text();
      return false;
    }
    file_ = platform::open_shared_file(path_, platform::SharedUse::kAppend, why);
  }
  if (!file_.is_open()) {
    failure = "Couldn't open journal '" + path_ + "': " + why;
    return false;
  }
  std::size_t size = file_.size();
  char last = '\n';
  if (size > 0 && file_.read_at(&last, 1, size - 1) != 1) {
    failure = "Couldn't read journal '" + path_ + "': " + std::strerror(file_.error());
    return false;
  }
  torn_ = last != '\n';
  // A day's first run, or one after a run that ended before its line: the
  // file's name is written to storage, as its lines will be.
  if (size == 0) {
    std::string oldest = journal_day(now - settings.days * kSecondsADay);
    std::vector<std::string> days;
    std::string unread;  // a folder that cannot be listed keeps its old days
    journal_days(settings.folder, days, unread);
    for (const std::string& day : days) {
      if (day < oldest) platform::remove_file((settings.folder + "/" + day).c_str());
    }
    if (!platform::sync_directory(settings.folder)) {
      failure = "Couldn't write journal folder '" + settings.folder +
                "': " + platform::last_error_text();
      return false;
    }
  }
  return true;
}

bool Journal::reserve(std::size_t size, std::string& failure) {
  if (file_.reserve(size + (torn_ ? 1 : 0))) return true;
  failure = "Couldn't make room in journal '" + path_ + "': " + std::strerror(file_.error());
  return false;
}

bool Journal::append(std::string_view line, bool synced, std::string& failure) {
  // A torn line's end goes in a write of its own; a line of another run
  // that comes between the two ends with its own line end.
  line_offset_.reset();
  if ((torn_ && !file_.write_all("\n", 1)) || !file_.write_all(line.data(), line.size())) {
    failure = "Couldn't write journal '" + path_ + "': " + std::strerror(file_.error());
    return false;
  }
  // Every write appends: this one ended where the file's position is now.
  std::optional<std::size_t> end = file_.position();
  if (end && *end >= line.size()) line_offset_ = *end - line.size();
  if ((synced && !file_.sync()) || !file_.close()) {
    failure = "Couldn't write journal '" + path_ + "': " + std::strerror(file_.error());
    return false;
  }
  torn_ = false;
  return true;
}

std::string_view JournalLine::value(std::string_view key) const {
  // `key` and '=', at the line's start or after a blank.
  for (std::size_t at = 0; (at = text.find(key, at)) != std::string_view::npos; at += key.size()) {
    std::size_t start = at + key.size();
    if ((at > 0 && text[at - 1] != ' ') || start >= text.size() || text[start] != '=') continue;
    ++start;
    if (key == "reason" || key == "error") return text.substr(start);
    return text.substr(start, text.find(' ', start) - start);
  }
  return {};
}

long long JournalLine::seconds() const {
  std::string_view time = value("time");  // YYYY-MM-DDThh:mm:ssZ
  if (time.size() != 20) return 0;
  auto number = [&](std::size_t at, std::size_t length) {
    long long value = 0;
    for (char digit : time.substr(at, length)) {
      if (digit < '0' || digit > '9') return -1LL;
      value = value * 10 + (digit - '0');
    }
    return value;
  };
  long long year = number(0, 4), month = number(5, 2), day = number(8, 2);
  long long hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || minute < 0 ||
      second < 0) {
    return 0;
  }
  // Days from 1970-01-01 to the date, by the civil calendar.
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  long long of_era = year - era * 400;
  long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  long long days = era * 146097 + of_cycle - 719468;
  return days * kSecondsADay + hour * 3600 + minute * 60 + second;
}

bool scan_journal(const std::string& folder, long long since,
                  const std::function<void(const JournalLine&)>& use, std::string& failure) {
  std::vector<std::string> days;
  if (!journal_days(folder, days, failure)) return false;
  std::string first_day = journal_day(since);
  DayReader reader;
  for (const std::string& day : days) {
    if (since > 0 && day < first_day) continue;
    DayScan read = reader.scan(folder + "/" + day, 0, [&](std::string_view text, std::uint64_t) {
      // A line without its end is one that a crash cut short.
      for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        JournalLine line{text.substr(start, end - start)};
        if (line.seconds() >= since) use(line);
      }
      return false;
    }, failure);
    if (read == DayScan::kUnreadable) return false;
  }
  return true;
}

