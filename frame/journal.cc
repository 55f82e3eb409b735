#include "frame/journal.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "text/text.h"

namespace {

constexpr long long kSecondsADay = 24 * 60 * 60;

bool is_day_name(std::string_view name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char byte) {
           return byte >= '0' && byte <= '9';
         });
}

std::vector<std::string> day_files(const std::string& folder) {
  std::vector<std::string> days;
  for (std::string& name : platform::directory_names(folder)) {
    if (is_day_name(name)) days.push_back(std::move(name));
  }
  std::sort(days.begin(), days.end());
  return days;
}

// Reads day files in pieces, each a run of whole lines, line ends included,
// through one buffer: a day of any size takes no more memory than its
// longest line or 64 KiB, and is neither copied whole nor cleared first.
class DayReader {
 public:
  // Hands `use` the day file `path` piece by piece, and last the line that
  // a crash cut short, if any; stops where `use` returns true, and gives
  // whether it did. A file that cannot be read holds nothing.
  template <typename Use>
  bool scan(const std::string& path, Use use) {
    platform::File file = platform::open_for_reading(path);
    if (!file.is_open()) return false;
    std::size_t kept = 0;  // a line begun at the buffer's start
    for (;;) {
      if (kept == size_) grow();
      long count = file.read(buffer_.get() + kept, size_ - kept);
      if (count <= 0) return kept > 0 && use(std::string_view(buffer_.get(), kept));
      std::string_view bytes(buffer_.get(), kept + static_cast<std::size_t>(count));
      std::size_t last_end = bytes.rfind('\n');
      if (last_end == std::string_view::npos) {
        kept = bytes.size();
        continue;
      }
      if (use(bytes.substr(0, last_end + 1))) return true;
      kept = bytes.size() - last_end - 1;
      std::copy_n(bytes.data() + last_end + 1, kept, buffer_.get());
    }
  }

 private:
  void grow() {
    auto larger = std::make_unique_for_overwrite<char[]>(2 * size_);
    std::copy_n(buffer_.get(), size_, larger.get());
    buffer_ = std::move(larger);
    size_ *= 2;
  }

  std::size_t size_ = 64 * 1024;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(size_);
};

}  // namespace

std::string journal_day(long long seconds) {
  std::string time = platform::utc_time(seconds).text;  // YYYY-MM-DDThh:mm:ssZ
  return time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
}

bool Journal::open(const JournalSettings& settings, std::string& failure) {
  long long now = platform::seconds_now();
  path_ = settings.folder + "/" + journal_day(now);
  // Every run but the first of all finds the folder there.
  file_ = platform::open_for_appending(path_);
  if (!file_.is_open()) {
    // Making the folder tells what stands in the way where it is there; a
    // new folder's name is written to storage, as the day file's will be.
    if (!platform::make_directory(settings.folder) ||
        !platform::sync_directory(settings.folder + "/..")) {
      failure = "Couldn't make journal folder '" + settings.folder +
                "': " + platform::last_error_text();
      return false;
    }
    file_ = platform::open_for_appending(path_);
    if (!file_.is_open()) {
      failure = "Couldn't open journal '" + path_ + "': " + platform::last_error_text();
      return false;
    }
  }
  // A day's first run, or one after a run that ended before its line: the
  // file's name is written to storage, as its lines will be.
  if (file_.size() == 0) {
    std::string oldest = journal_day(now - settings.days * kSecondsADay);
    for (const std::string& day : day_files(settings.folder)) {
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

bool Journal::append(std::string_view line, std::string& failure) {
  if (!file_.write_all(line.data(), line.size()) || !file_.sync() || !file_.close()) {
    failure = "Couldn't write journal '" + path_ + "': " + platform::last_error_text();
    return false;
  }
  return true;
}

std::string_view JournalLine::value(std::string_view key) const {
  std::string_view line = text;
  std::string wanted = " ";
  wanted += key;
  wanted += '=';
  std::size_t at = line.starts_with(wanted.substr(1)) ? 0 : line.find(wanted);
  if (at == std::string_view::npos) return {};
  std::size_t start = at + (at == 0 ? wanted.size() - 1 : wanted.size());
  if (key == "reason" || key == "error") return line.substr(start);
  return line.substr(start, line.find(' ', start) - start);
}

long long JournalLine::seconds() const {
  std::string_view time = value("time");  // YYYY-MM-DDThh:mm:ssZ
  if (time.size() != 20) return 0;
  auto number = [&](std::size_t at, std::size_t length) {
    return std::atoll(std::string(time.substr(at, length)).c_str());
  };
  // Days from 1970-01-01 to the date, by the civil calendar.
  long long year = number(0, 4), month = number(5, 2), day = number(8, 2);
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  long long of_era = year - era * 400;
  long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  long long days = era * 146097 + of_cycle - 719468;
  return days * kSecondsADay + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
}

std::vector<JournalLine> read_journal(const std::string& folder, long long since) {
  std::vector<JournalLine> lines;
  std::string first_day = journal_day(since);
  DayReader reader;
  for (const std::string& day : day_files(folder)) {
    if (since > 0 && day < first_day) continue;
    reader.scan(folder + "/" + day, [&](std::string_view text) {
      // A line without its end is one that a crash cut short.
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
           start = end + 1) {
        JournalLine line{std::string(text.substr(start, end - start))};
        if (line.seconds() >= since) lines.push_back(std::move(line));
      }
      return false;
    });
  }
  return lines;
}

// The newest day first, where a repeat is likeliest; a message not yet
// handed off is looked for in every day, so the search runs over the bytes
// as they are read (find_bytes), not line by line.
bool journal_holds(const std::string& folder, std::string_view message_id,
                   std::string_view outcome) {
  std::string id = " message-id=";
  id += message_id;
  id += ' ';
  std::string done = " outcome=";
  done += outcome;
  done += ' ';
  std::vector<std::string> days = day_files(folder);
  DayReader reader;
  return std::any_of(days.rbegin(), days.rend(), [&](const std::string& day) {
    return reader.scan(folder + "/" + day, [&](std::string_view text) {
      for (std::size_t at = 0; (at = find_bytes(text, id, at)) != std::string_view::npos; ++at) {
        std::size_t start = text.rfind('\n', at);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (text.substr(start, at - start + 1).find(done) != std::string_view::npos) return true;
      }
      return false;
    });
  });
}

JournalIndex::JournalIndex(const std::string& folder) {
  for (const JournalLine& line : read_journal(folder)) {
    add(line.value("message-id"), line.value("outcome"));
  }
}

std::string JournalIndex::key(std::string_view message_id, std::string_view outcome) {
  std::string key(outcome);
  key += ' ';
  key += message_id;
  return key;
}

bool JournalIndex::holds(std::string_view message_id, std::string_view outcome) const {
  return entries_.contains(key(message_id, outcome));
}

void JournalIndex::add(std::string_view message_id, std::string_view outcome) {
  entries_.insert(key(message_id, outcome));
}
