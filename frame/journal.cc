#include "frame/journal.h"

#include <algorithm>
#include <cstdlib>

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

// Reads the whole file `path`; empty when it cannot be read.
std::string read_whole(const std::string& path) {
  std::string text;
  platform::File file = platform::open_for_reading(path);
  if (!file.is_open()) return text;
  char buffer[16 * 1024];
  for (long count; (count = file.read(buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace

std::string journal_day(long long seconds) {
  std::string time = platform::utc_time(seconds).text;  // YYYY-MM-DDThh:mm:ssZ
  return time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
}

bool Journal::open(const JournalSettings& settings, std::string& failure) {
  if (!platform::make_directory(settings.folder)) {
    failure = "Couldn't make journal folder '" + settings.folder + "': " + platform::last_error_text();
    return false;
  }
  long long now = platform::seconds_now();
  path_ = settings.folder + "/" + journal_day(now);
  file_ = platform::open_for_appending(path_);
  if (!file_.is_open()) {
    failure = "Couldn't open journal '" + path_ + "': " + platform::last_error_text();
    return false;
  }
  if (file_.size() == 0) {
    std::string oldest = journal_day(now - settings.days * kSecondsADay);
    for (const std::string& day : day_files(settings.folder)) {
      if (day < oldest) platform::remove_file((settings.folder + "/" + day).c_str());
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
  for (const std::string& day : day_files(folder)) {
    if (since > 0 && day < first_day) continue;
    std::string text = read_whole(folder + "/" + day);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a line that a crash cut short
      JournalLine line{text.substr(start, end - start)};
      if (line.seconds() >= since) lines.push_back(std::move(line));
      start = end + 1;
    }
  }
  return lines;
}

bool journal_holds(const std::string& folder, std::string_view message_id,
                   std::string_view outcome) {
  std::string id = " message-id=" + std::string(message_id) + " ";
  std::string done = " outcome=" + std::string(outcome) + " ";
  for (const std::string& day : day_files(folder)) {
    std::string text = read_whole(folder + "/" + day);
    for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
      std::size_t start = text.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      std::string_view line = std::string_view(text).substr(start, at - start + 1);
      if (line.find(done) != std::string_view::npos) return true;
    }
  }
  return false;
}
