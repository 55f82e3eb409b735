/*
 * Keeps articles on disk while copies of the same message arrive, so that separate runs can gather
 * them into one posting. An entry is a folder named by a digest of the Message-ID, holding the
 * article and a small text of its due time and groups. make builds it under a ".new" name and
 * renames it when complete, add_group appends to it, and mark_posted moves it into a folder for
 * the day. That record lets find_posted recognise a copy that comes too late.
 */
#include "lst2grp/gathering.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "frame/journal.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

constexpr std::string_view kArticleName = "/article";
constexpr std::string_view kEntryName = "/entry";
constexpr std::string_view kNewSuffix = ".new";
constexpr std::string_view kPostedPrefix = "posted-";
constexpr long long kSecondsADay = 24 * 60 * 60;

constexpr std::string_view kIdLine = "Message-ID: ";
constexpr std::string_view kDueLine = "Due: ";
constexpr std::string_view kNewsgroupsLine = "Newsgroups-Line: ";
constexpr std::string_view kGroupLine = "Group: ";

// An entry holds a line for each copy; one this long is not one of ours.
constexpr std::size_t kMostEntryBytes = 64 * 1024;

// This tells entries from the other names in the folder: "posted-" days and unfinished ".new"
// folders both fail the test.
bool is_key(std::string_view name) {
  return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string entry_text(const GatheredArticle& article) {
  std::string text = std::string(kIdLine) + article.message_id + "\n" + std::string(kDueLine) +
                     std::to_string(article.due) + "\n" + std::string(kNewsgroupsLine) +
                     std::to_string(article.newsgroups_at) + " " +
                     std::to_string(article.newsgroups_length) + "\n";
  // The groups come last, one line for each copy, so that add_group can append another without
  // rewriting the file.
  for (const std::string& group : article.groups) text += std::string(kGroupLine) + group + "\n";
  return text;
}

long long number_at(std::string_view text) {
  // Reading stops at the first blank, and text without digits gives 0. From "100 16" it takes 100.
  return std::atoll(std::string(text.substr(0, text.find(' '))).c_str());
}

// The entry in the folder `directory` (FOLDER/KEY); nothing when it cannot
// be read or is not one. A last line that a crash cut short counts for none.
std::optional<GatheredArticle> read_entry(const std::string& directory, std::string_view key) {
  platform::File file = platform::open_for_reading(directory + std::string(kEntryName));
  if (!file.is_open()) return std::nullopt;
  std::string text(kMostEntryBytes, '\0');
  std::size_t length = 0;
  for (long count; length < text.size() &&
                   (count = file.read(text.data() + length, text.size() - length)) > 0;) {
    length += static_cast<std::size_t>(count);
  }
  text.resize(length);
  GatheredArticle article;
  article.key = key;
  std::string_view rest = text;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
       rest.remove_prefix(end + 1)) {
    std::string_view line = rest.substr(0, end);
    if (line.starts_with(kIdLine)) {
      article.message_id = line.substr(kIdLine.size());
    } else if (line.starts_with(kDueLine)) {
      article.due = number_at(line.substr(kDueLine.size()));
    } else if (line.starts_with(kNewsgroupsLine)) {
      // The two numbers are the position and the length of the Newsgroups line, so "100 16" means
      // bytes 100 to 115 of the article.
      std::string_view numbers = line.substr(kNewsgroupsLine.size());
      article.newsgroups_at = static_cast<std::size_t>(number_at(numbers));
      std::size_t blank = numbers.find(' ');
      if (blank != std::string_view::npos) {
        article.newsgroups_length = static_cast<std::size_t>(number_at(numbers.substr(blank + 1)));
      }
    } else if (line.starts_with(kGroupLine)) {
      article.groups.emplace_back(line.substr(kGroupLine.size()));
    }
  }
  // A position of 0 is allowed, as the Newsgroups line may open the article, but a length of 0
  // cannot be a real line.
  if (article.message_id.empty() || article.groups.empty() || article.newsgroups_length == 0) {
    return std::nullopt;
  }
  return article;
}

// Removes the entry folder `directory` and the files an entry holds.
void remove_entry(const std::string& directory) {
  // The files go before the folder that holds them. No result is looked at, so the call also
  // serves for a half-made entry or one that is not there.
  platform::remove_file((directory + std::string(kArticleName)).c_str());
  platform::remove_file((directory + std::string(kEntryName)).c_str());
  platform::remove_directory(directory);
}

bool failed(std::string& failure, const std::string& what) {
  // The system's error text is fetched here, so this has to be called before another platform call
  // can replace it. The false result lets callers return it directly.
  failure = what + ": " + platform::last_error_text();
  return false;
}

// Writes `text` to the new file `path` and to storage.
bool write_new_file(const std::string& path, std::string_view text, std::string& failure) {
  platform::File file = platform::open_for_appending(path);
  if (!file.is_open()) return failed(failure, "Couldn't create '" + path + "'");
  bool written = file.write_all(text.data(), text.size()) && file.sync();
  // A close that fails loses what was written, as a failed write does.
  if (!file.close() || !written) return failed(failure, "Couldn't write '" + path + "'");
  return true;
}

}  // namespace

// The digest gives a name of fixed length without characters that a path could not hold. Two IDs
// could share a key, so the lookups compare the stored Message-ID as well.
std::string gather_key(std::string_view message_id) {
  Digest digest;
  digest.update(message_id);
  std::array<char, 16> digits;
  digest.hex(digits);
  return std::string(digits.data(), digits.size());
}

std::optional<GatheredArticle> GatherFolder::find_waiting(std::string_view message_id) const {
  std::string key = gather_key(message_id);
  std::optional<GatheredArticle> article = read_entry(path_ + "/" + key, key);
  // An entry of another message under the same key counts as none.
  if (article && article->message_id != message_id) return std::nullopt;
  return article;
}

std::optional<GatheredArticle> GatherFolder::find_posted(std::string_view message_id) const {
  std::string key = gather_key(message_id);
  // The day of the posting is not known, so the folder of each day kept is tried.
  for (const std::string& name : platform::directory_names(path_)) {
    if (!name.starts_with(kPostedPrefix)) continue;
    std::optional<GatheredArticle> article = read_entry(path_ + "/" + name + "/" + key, key);
    if (article && article->message_id == message_id) return article;
  }
  return std::nullopt;
}

// Reads without removing anything, which lets the status summary call it while a gateway may be
// building an entry.
std::vector<GatheredArticle> GatherFolder::waiting() const {
  return waiting_among(platform::directory_names(path_));
}

std::vector<GatheredArticle> GatherFolder::waiting_among(
    const std::vector<std::string>& names) const {
  std::vector<GatheredArticle> articles;
  for (const std::string& name : names) {
    if (!is_key(name)) continue;
    if (std::optional<GatheredArticle> article = read_entry(path_ + "/" + name, name)) {
      articles.push_back(std::move(*article));
    }
  }
  return articles;
}

std::vector<GatheredArticle> GatherFolder::tidy_waiting() const {
  const std::vector<std::string> names = platform::directory_names(path_);
  for (const std::string& name : names) {
    // A ".new" folder is taken for the remains of a run that ended inside make, so no other run
    // may be in the middle of make at this time.
    if (name.ends_with(kNewSuffix)) remove_entry(path_ + "/" + name);
  }
  return waiting_among(names);
}

bool GatherFolder::make(const GatheredArticle& article, const std::string& article_file,
                        std::string& failure) const {
  if (!platform::make_directory(path_)) {
    return failed(failure, "Couldn't make gathering folder '" + path_ + "'");
  }
  const std::string fresh = path_ + "/" + article.key + std::string(kNewSuffix);
  // Remains under the same key would stand in the way of the new folder and its link.
  remove_entry(fresh);
  if (!platform::make_directory(fresh)) return failed(failure, "Couldn't make '" + fresh + "'");
  // The steps sit in one function so that a failure in any of them reaches the single clean-up
  // below.
  auto made = [&]() {
    std::string article_copy = fresh + std::string(kArticleName);
    // A link gives the spool file a second name instead of copying it; the bytes are shared, so
    // writing over the spool in place would change the waiting article too.
    if (!platform::link_file(article_file, article_copy)) {
      return failed(failure, "Couldn't link '" + article_file + "' to '" + article_copy + "'");
    }
    platform::File copy = platform::open_for_reading(article_copy);
    if (!copy.sync()) return failed(failure, "Couldn't write '" + article_copy + "'");
    if (!write_new_file(fresh + std::string(kEntryName), entry_text(article), failure)) {
      return false;
    }
    std::string entry = path_ + "/" + article.key;
    // The order guards against a crash: the files are in storage first, then their folder, then
    // the rename, then the parent. The final name thus appears with a complete entry behind it.
    if (!platform::sync_directory(fresh) || !platform::rename_path(fresh, entry) ||
        !platform::sync_directory(path_)) {
      return failed(failure, "Couldn't make '" + entry + "'");
    }
    return true;
  };
  if (made()) return true;
  // The failure text is already set by now, so errors of the clean-up do not replace it.
  remove_entry(fresh);
  return false;
}

bool GatherFolder::add_group(const GatheredArticle& article, std::string_view group,
                             std::string& failure) const {
  std::string path = path_ + "/" + article.key + std::string(kEntryName);
  platform::File file = platform::open_for_appending(path);
  if (!file.is_open()) return failed(failure, "Couldn't open '" + path + "'");
  std::string line = std::string(kGroupLine) + std::string(group) + "\n";
  // The line must be in storage before success is reported, since the caller then does not post
  // its own copy. A group already listed is appended again, which keeps the count of copies right.
  bool written = file.write_all(line.data(), line.size()) && file.sync();
  if (!file.close() || !written) return failed(failure, "Couldn't write '" + path + "'");
  return true;
}

std::string GatherFolder::article_path(const GatheredArticle& article) const {
  return path_ + "/" + article.key + std::string(kArticleName);
}

// Moving the entry away is what keeps another run from posting it again, as find_waiting no longer
// finds it.
bool GatherFolder::mark_posted(const GatheredArticle& article, int days,
                               std::string& failure) const {
  long long now = platform::seconds_now();
  const std::string today = std::string(kPostedPrefix) + journal_day(now);
  std::vector<std::string> names = platform::directory_names(path_);
  // The missing folder of today marks the first posting of a day, so old days are cleared once a
  // day and not at each posting.
  if (std::find(names.begin(), names.end(), today) == names.end()) {
    // A day begins: the days that the journal no longer keeps go.
    const std::string oldest = std::string(kPostedPrefix) + journal_day(now - days * kSecondsADay);
    for (const std::string& name : names) {
      // Names are compared as text, which relies on journal_day giving days that sort by date.
      // With `days` at 7, the folder of exactly seven days ago stays and older ones go.
      if (!name.starts_with(kPostedPrefix) || name >= oldest) continue;
      std::string day = path_ + "/" + name;
      // The entries go first, so that the day's folder is empty when it is removed.
      for (const std::string& key : platform::directory_names(day)) remove_entry(day + "/" + key);
      platform::remove_directory(day);
    }
    if (!platform::make_directory(path_ + "/" + today)) {
      return failed(failure, "Couldn't make '" + path_ + "/" + today + "'");
    }
  }
  std::string entry = path_ + "/" + article.key;
  std::string posted = path_ + "/" + today + "/" + article.key;
  remove_entry(posted);  // the same Message-ID posted before today
  if (!platform::rename_path(entry, posted) || !platform::sync_directory(path_)) {
    return failed(failure, "Couldn't move '" + entry + "' to '" + posted + "'");
  }
  // The lookup of late copies needs the entry's text and not the article. The result is ignored,
  // as the move is already done and a leftover file does not undo the posting.
  platform::remove_file((posted + std::string(kArticleName)).c_str());
  return true;
}
