#include "lst2grp/gathering.h"

#include <algorithm>
#include <charconv>

#include "header/syntax.h"
#include "lst2grp/settings.h"
#include "platform/folder.h"
#include "platform/shared_file.h"
#include "records/history.h"
#include "records/journal.h"
#include "text/text.h"

namespace {

using platform::Folder;
using platform::SharedUse;

constexpr std::string_view kArticleName = "article";
constexpr std::string_view kEntryName = "entry";
constexpr std::string_view kNewSuffix = ".new";
constexpr std::string_view kPostedPrefix = "posted-";
constexpr long long kSecondsADay = 24 * 60 * 60;
constexpr std::size_t kKeyLength = 2 * kMessageIdDigestBytes;

constexpr std::string_view kIdLine = "Message-ID: ";
constexpr std::string_view kDueLine = "Due: ";
constexpr std::string_view kNewsgroupsLine = "Newsgroups-Line: ";
constexpr std::string_view kGroupLine = "Group: ";

// An entry holds a line for each copy; one this long is not one of ours.
constexpr std::size_t kMostEntryBytes = 64 * 1024;

bool is_key(std::string_view name) {
  return name.size() == kKeyLength &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

using platform::kNanosecondsASecond;
constexpr std::int64_t kMillisecondsASecond = 1000;
constexpr std::int64_t kNanosecondsAMillisecond = kNanosecondsASecond / kMillisecondsASecond;
// Later than any time an entry may say: its nanoseconds stay within 64 bits.
constexpr std::int64_t kMostDueSeconds = INT64_MAX / kNanosecondsASecond - 1;

// The due time as an entry says it: seconds, a point, three digits of
// milliseconds.
std::string due_text(std::int64_t due) {
  const std::int64_t milliseconds = due / kNanosecondsAMillisecond;
  std::string fraction = std::to_string(milliseconds % kMillisecondsASecond);
  return std::to_string(milliseconds / kMillisecondsASecond) + "." +
         std::string(3 - fraction.size(), '0') + fraction;
}

std::string entry_text(const GatheredArticle& article) {
  std::string text = std::string(kIdLine) + article.message_id + "\n" + std::string(kDueLine) +
                     due_text(article.due) + "\n" + std::string(kNewsgroupsLine) +
                     std::to_string(article.newsgroups_at) + " " +
                     std::to_string(article.newsgroups_length) + "\n";
  for (const std::string& group : article.groups) text += std::string(kGroupLine) + group + "\n";
  return text;
}

// The whole number that is all of `text`; nothing where it is not one.
template <typename Number>
std::optional<Number> number_in(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The due time, in nanoseconds, that `text` says: seconds and three digits
// of their milliseconds, or whole seconds as an earlier lst2grp wrote it;
// nothing where it is neither, or no time after 1970.
std::optional<std::int64_t> due_in(std::string_view text) {
  auto digits = [](std::string_view part) -> std::optional<std::int64_t> {
    if (part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return number_in<std::int64_t>(part);
  };
  std::size_t point = text.find('.');
  std::optional<std::int64_t> seconds = digits(text.substr(0, point));
  std::optional<std::int64_t> milliseconds = std::int64_t{0};
  if (point != std::string_view::npos) {
    std::string_view fraction = text.substr(point + 1);
    milliseconds = fraction.size() == 3 ? digits(fraction) : std::nullopt;
  }
  if (!seconds || !milliseconds || *seconds > kMostDueSeconds) return std::nullopt;
  std::int64_t due = *seconds * kNanosecondsASecond + *milliseconds * kNanosecondsAMillisecond;
  if (due <= 0) return std::nullopt;
  return due;
}

// Takes one line of an entry into `article`; false where it is none that
// lst2grp writes, or says again what an earlier line said.
bool take_line(std::string_view line, GatheredArticle& article) {
  if (line.starts_with(kGroupLine)) {
    std::string_view group = line.substr(kGroupLine.size());
    if (!is_route_newsgroup(group)) return false;
    article.groups.emplace_back(group);
    return true;
  }
  if (line.starts_with(kIdLine)) {
    if (!article.message_id.empty()) return false;
    article.message_id = line.substr(kIdLine.size());
    return is_msg_id(article.message_id);
  }
  if (line.starts_with(kDueLine)) {
    std::optional<std::int64_t> due = due_in(line.substr(kDueLine.size()));
    if (!due || article.due != 0) return false;
    article.due = *due;
    return true;
  }
  if (line.starts_with(kNewsgroupsLine)) {
    std::string_view numbers = line.substr(kNewsgroupsLine.size());
    std::size_t blank = numbers.find(' ');
    if (blank == std::string_view::npos || article.newsgroups_length != 0) return false;
    std::optional<std::size_t> at = number_in<std::size_t>(numbers.substr(0, blank));
    std::optional<std::size_t> length = number_in<std::size_t>(numbers.substr(blank + 1));
    if (!at || !length || *length == 0 || *length > kMostEntryBytes) return false;
    article.newsgroups_at = *at;
    article.newsgroups_length = *length;
    return true;
  }
  return false;
}

// Says what failed, with the system's reason for the call that just did.
bool failed(std::string& failure, const std::string& what) {
  // The system's error text is fetched here, so this has to be called before another platform call
  // can replace it. The false result lets callers return it directly.
  failure = what + ": " + platform::last_error_text();
  return false;
}

// Says what failed, with `why`.
bool failed(std::string& failure, const std::string& what, const std::string& why) {
  failure = what + ": " + why;
  return false;
}

// The entry FOLDER/KEY in `parent`; nothing where it cannot be read or is
// not one, `why_not` then saying which, and of what path.
std::optional<GatheredArticle> read_entry(const Folder& parent, std::string_view key,
                                          std::string& why_not) {
  std::string why;
  Folder folder = parent.open_folder(key, false, why);
  if (!folder.is_open()) {
    why_not = "'" + parent.path_of(key) + "' cannot be read (" + why + ")";
    return std::nullopt;
  }
  const std::string path = "'" + folder.path_of(kEntryName) + "' ";
  platform::File file = folder.open_file(kEntryName, SharedUse::kRead, why);
  std::string text;
  if (!file.is_open() || !platform::read_bounded(file, kMostEntryBytes, text, why)) {
    why_not = path + "cannot be read (" + why + ")";
    return std::nullopt;
  }
  std::optional<GatheredArticle> article = parse_entry(text, key);
  if (!article) why_not = path + "is not one that lst2grp wrote";
  return article;
}

std::optional<GatheredArticle> read_entry(const Folder& parent, std::string_view key) {
  std::string ignored;
  return read_entry(parent, key, ignored);
}

// Removes the entry folder `name` in `parent` and the files an entry holds,
// the entry file first, so that a removal cut short leaves no entry that
// counts. Nothing there is removed too; anything else there is refused.
bool remove_entry(const Folder& parent, std::string_view name, std::string& failure) {
  std::string why;
  Folder folder = parent.open_folder(name, false, why);
  if (!folder.is_open()) {
    if (folder.error() == ENOENT) return true;
    return failed(failure, "Couldn't remove '" + parent.path_of(name) + "'", why);
  }
  for (std::string_view file : {kEntryName, kArticleName}) {
    if (!folder.remove_file(file) && errno != ENOENT) {
      return failed(failure, "Couldn't remove '" + folder.path_of(file) + "'");
    }
  }
  if (!parent.remove_folder(name) && errno != ENOENT) {
    return failed(failure, "Couldn't remove '" + parent.path_of(name) + "'");
  }
  return true;
}

// The entries waiting among `names`, those of `folder`; what stands at an
// entry's name and is none, said in `unreadable` where it is given.
std::vector<GatheredArticle> waiting_among(const Folder& folder,
                                           const std::vector<std::string>& names,
                                           std::vector<std::string>* unreadable = nullptr) {
  std::vector<GatheredArticle> articles;
  for (const std::string& name : names) {
    if (!is_key(name)) continue;
    std::string why_not;
    if (std::optional<GatheredArticle> article = read_entry(folder, name, why_not)) {
      articles.push_back(std::move(*article));
    } else if (unreadable != nullptr) {
      unreadable->push_back(std::move(why_not));
    }
  }
  return articles;
}

// The folder `path`, where it is there; not open where it is not, or is no
// folder (a symbolic link to one too).
Folder open_existing(const std::string& path) {
  std::string why;
  return Folder::open(path, false, why);
}

// Removes the folder of a day's posted entries, `name`, and what it holds.
bool remove_day(const Folder& gather, const std::string& name, std::string& failure) {
  std::string why;
  Folder day = gather.open_folder(name, false, why);
  if (!day.is_open()) return failed(failure, "Couldn't remove '" + gather.path_of(name) + "'", why);
  for (const std::string& key : day.names()) {
    if (!remove_entry(day, key, failure)) return false;
  }
  if (!gather.remove_folder(name)) return failed(failure, "Couldn't remove '" + day.path() + "'");
  return true;
}

}  // namespace

std::string gather_key(std::string_view message_id) {
  unsigned char digest[kMessageIdDigestBytes];
  message_id_sha256(message_id, digest);
  return lower_hex(digest);
}

std::int64_t gather_due(std::int64_t now, int seconds) {
  const std::int64_t due = now + seconds * kNanosecondsASecond;
  // Up to the millisecond, so that the entry says the time kept.
  return (due + kNanosecondsAMillisecond - 1) / kNanosecondsAMillisecond * kNanosecondsAMillisecond;
}

std::optional<GatheredArticle> parse_entry(std::string_view text, std::string_view key) {
  if (text.size() > kMostEntryBytes) return std::nullopt;
  GatheredArticle article;
  article.key = key;
  std::string_view rest = text;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
       rest.remove_prefix(end + 1)) {
    if (!take_line(rest.substr(0, end), article)) return std::nullopt;
  }
  if (article.message_id.empty() || article.due == 0 || article.groups.empty() ||
      article.newsgroups_length == 0 || gather_key(article.message_id) != key) {
    return std::nullopt;
  }
  return article;
}

std::optional<GatheredArticle> GatherFolder::find_waiting(std::string_view message_id) const {
  std::string key = gather_key(message_id);
  std::optional<GatheredArticle> article = read_entry(open_existing(path_), key);
  if (article && article->message_id != message_id) return std::nullopt;
  return article;
}

std::optional<std::string> GatherFolder::unreadable_entry(std::string_view message_id) const {
  const std::string key = gather_key(message_id);
  const Folder gather = open_existing(path_);
  // What stands at KEY where a folder belongs is no entry's, and making the
  // entry there fails and says so.
  std::string why;
  if (!gather.open_folder(key, false, why).is_open()) return std::nullopt;
  std::vector<std::string> unreadable;
  waiting_among(gather, {key}, &unreadable);
  if (unreadable.empty()) return std::nullopt;
  return unreadable.front();
}

std::optional<GatheredArticle> GatherFolder::find_posted(std::string_view message_id) const {
  std::string key = gather_key(message_id);
  Folder gather = open_existing(path_);
  for (const std::string& name : gather.names()) {
    if (!name.starts_with(kPostedPrefix)) continue;
    std::string why;
    std::optional<GatheredArticle> article = read_entry(gather.open_folder(name, false, why), key);
    if (article && article->message_id == message_id) return article;
  }
  return std::nullopt;
}

std::vector<GatheredArticle> GatherFolder::waiting(std::vector<std::string>* unreadable) const {
  Folder gather = open_existing(path_);
  return waiting_among(gather, gather.names(), unreadable);
}

bool GatherFolder::tidy_waiting(std::vector<GatheredArticle>& waiting,
                                std::string& failure) const {
  waiting.clear();
  std::string why;
  Folder gather = Folder::open(path_, false, why);
  if (!gather.is_open()) {
    if (gather.error() == ENOENT) return true;
    return failed(failure, "Couldn't open gathering folder '" + path_ + "'", why);
  }
  const std::vector<std::string> names = gather.names();
  for (const std::string& name : names) {
    if (name.ends_with(kNewSuffix) && !remove_entry(gather, name, failure)) return false;
  }
  waiting = waiting_among(gather, names);
  return true;
}

bool GatherFolder::make(const GatheredArticle& article, const std::string& article_file,
                        std::string& failure) const {
  std::string why;
  Folder gather = Folder::open(path_, true, why);
  if (!gather.is_open()) {
    return failed(failure, "Couldn't make gathering folder '" + path_ + "'", why);
  }
  const std::string fresh = article.key + std::string(kNewSuffix);
  if (!remove_entry(gather, fresh, failure)) return false;
  Folder entry = gather.open_folder(fresh, true, why);
  if (!entry.is_open()) return failed(failure, "Couldn't make '" + gather.path_of(fresh) + "'", why);
  auto made = [&]() {
    if (!entry.link_from(article_file, kArticleName)) {
      return failed(failure, "Couldn't link '" + article_file + "' to '" +
                                 entry.path_of(kArticleName) + "'");
    }
    platform::File copy = entry.open_file(kArticleName, SharedUse::kRead, why);
    if (!copy.sync()) return failed(failure, "Couldn't write '" + entry.path_of(kArticleName) + "'");
    const std::string path = entry.path_of(kEntryName);
    platform::File file = entry.open_file(kEntryName, SharedUse::kCreate, why);
    if (!file.is_open()) return failed(failure, "Couldn't create '" + path + "'", why);
    const std::string text = entry_text(article);
    bool written = file.write_all(text.data(), text.size()) && file.sync();
    // A close that fails loses what was written, as a failed write does.
    if (!file.close() || !written) return failed(failure, "Couldn't write '" + path + "'");
    if (!entry.sync() || !gather.rename(fresh, gather, article.key) || !gather.sync()) {
      return failed(failure, "Couldn't make '" + gather.path_of(article.key) + "'");
    }
    return true;
  };
  if (made()) return true;
  std::string ignored;
  remove_entry(gather, fresh, ignored);
  return false;
}

bool GatherFolder::add_group(const GatheredArticle& article, std::string_view group,
                             std::string& failure) const {
  std::string why;
  Folder entry = open_existing(path_).open_folder(article.key, false, why);
  const std::string path = entry.path_of(kEntryName);
  platform::File file = entry.open_file(kEntryName, SharedUse::kAppend, why);
  if (!file.is_open()) return failed(failure, "Couldn't open '" + path + "'", why);
  std::string line = std::string(kGroupLine) + std::string(group) + "\n";
  bool written = file.write_all(line.data(), line.size()) && file.sync();
  if (!file.close() || !written) return failed(failure, "Couldn't write '" + path + "'");
  return true;
}

std::string GatherFolder::article_path(const GatheredArticle& article) const {
  return path_ + "/" + article.key + "/" + std::string(kArticleName);
}

platform::File GatherFolder::open_article(const GatheredArticle& article,
                                          std::string& failure) const {
  std::string why;
  Folder entry = open_existing(path_).open_folder(article.key, false, why);
  platform::File file = entry.is_open() ? entry.open_file(kArticleName, SharedUse::kRead, why)
                                        : platform::File::failed(entry.error());
  if (!file.is_open()) failure = "Couldn't open '" + article_path(article) + "': " + why;
  return file;
}

std::optional<EntryToPost> GatherFolder::ready_to_post(const GatheredArticle& article,
                                                       long long now, int days,
                                                       std::string& failure) const {
  EntryToPost post;
  post.key_ = article.key;
  std::string why;
  post.gather_ = Folder::open(path_, false, why);
  if (!post.gather_.is_open()) {
    failed(failure, "Couldn't open gathering folder '" + path_ + "'", why);
    return std::nullopt;
  }
  const std::string today = std::string(kPostedPrefix) + journal_day(now);
  std::vector<std::string> names = post.gather_.names();
  if (std::find(names.begin(), names.end(), today) == names.end()) {
    // A day begins: the days that the journal no longer keeps go.
    const std::string oldest = std::string(kPostedPrefix) + journal_day(now - days * kSecondsADay);
    for (const std::string& name : names) {
      if (!name.starts_with(kPostedPrefix) || name >= oldest) continue;
      if (!remove_day(post.gather_, name, failure)) return std::nullopt;
    }
  }
  post.day_ = post.gather_.open_folder(today, true, why);
  if (!post.day_.is_open()) {
    failed(failure, "Couldn't make '" + post.gather_.path_of(today) + "'", why);
    return std::nullopt;
  }
  // The same Message-ID posted before on the day.
  if (!remove_entry(post.day_, article.key, failure)) return std::nullopt;
  return post;
}

bool EntryToPost::mark_posted(std::string& failure) {
  const std::string entry = gather_.path_of(key_);
  const std::string posted = day_.path_of(key_);
  if (!gather_.rename(key_, day_, key_)) {
    failed(failure, "Couldn't move '" + entry + "' to '" + posted + "'");
    std::string ignored;
    failure += remove_entry(gather_, key_, ignored) ? "; removed, so that it is not posted again"
                                                     : "; " + ignored;
    return false;
  }
  if (!gather_.sync()) return failed(failure, "Couldn't write gathering folder '" + gather_.path() + "'");
  std::string why;
  day_.open_folder(key_, false, why).remove_file(kArticleName);
  return true;
}
