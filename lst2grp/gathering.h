// Gathering: one message that several gated lists deliver, each copy under
// the same Message-ID, becomes one article for every group that a copy's
// route names, since a news server takes an article once and refuses every
// later copy as a duplicate. The first copy's article waits in a folder for
// the configured time; each copy that comes meanwhile adds its route's group;
// then the article is posted once, with all of them in its Newsgroups field.
//
//   FOLDER/KEY/article     the first copy's article, as lst2grp spooled it
//   FOLDER/KEY/entry       its Message-ID, when it is due (seconds since
//                          1970 and their milliseconds, "Due: 1798848000.250";
//                          an entry that an earlier lst2grp wrote says whole
//                          seconds), where its Newsgroups line stands, a line
//                          for each copy's group
//   FOLDER/waiter          locked by the one run that waits to post the
//                          articles waiting here (lst2grp --post-gathered)
//   FOLDER/posted-YYYYMMDD/KEY/entry
//                          the entry of an article posted that day (UTC), kept
//                          as long as the journal keeps its days
//
// KEY is the SHA-256 digest of the Message-ID, and an entry counts only
// where it holds that Message-ID: no sender can make two Message-IDs share
// an entry. The gateway changes the folder only under the spool file's
// lock, and every change is written to storage before it counts: an entry
// is made whole under the name KEY.new and then renamed, a group is
// appended to the entry in one write. What another hand put in the folder
// never leads the gateway elsewhere: every name is looked up in the folder
// that was opened, a symbolic link is never followed, and a file is used
// only where it is a regular one, opened without waiting for it; what is
// read back is checked as the configuration's routes are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "platform/shared_file.h"

// One article being gathered, or gathered and posted.
struct GatheredArticle {
  std::string key;
  std::string message_id;
  std::int64_t due = 0;                // nanoseconds since 1970, whole milliseconds
  std::size_t newsgroups_at = 0;       // where the article's Newsgroups line begins
  std::size_t newsgroups_length = 0;   // its bytes, the line end included
  std::vector<std::string> groups;     // a copy's each, in the order they came

  // The whole second in which it is due, since 1970.
  long long due_seconds() const { return due / platform::kNanosecondsASecond; }
};

// The folder's name in the gateway's directory.
constexpr std::string_view kGatherFolder = "gather";

// The lock file of the waiter, in the folder.
constexpr std::string_view kWaiterLockName = "waiter";

// The argument that makes lst2grp the waiter, which posts the articles
// waiting in its directory's folder, each when its time comes.
constexpr std::string_view kWaiterArgument = "--post-gathered";

// The name of the entry for `message_id`: 64 hexadecimal digits.
std::string gather_key(std::string_view message_id);

// The time at which the article of a first copy that came at `now` is due,
// `seconds` later: on the millisecond, as its entry says it, never earlier.
// Both in nanoseconds since 1970.
std::int64_t gather_due(std::int64_t now, int seconds);

// The entry that `text`, the file FOLDER/KEY/entry, holds; nothing where it
// is not one that lst2grp wrote for `key`: a Message-ID whose key is not
// `key`, a group that no route could name (a control group, commas, a CR), a
// line of another kind, a number that is none. A last line that a crash cut
// short counts for none.
std::optional<GatheredArticle> parse_entry(std::string_view text, std::string_view key);

// The post of a waiting entry, readied by GatherFolder::ready_to_post().
class EntryToPost {
 public:
  // The article has been posted: its entry joins those posted that day and
  // its article file goes. Where the entry cannot join them, it is removed,
  // so that it is never posted again, and `failure` says so.
  bool mark_posted(std::string& failure);

 private:
  friend class GatherFolder;
  platform::Folder gather_;
  platform::Folder day_;
  std::string key_;
};

class GatherFolder {
 public:
  explicit GatherFolder(std::string path) : path_(std::move(path)) {}

  // The entry waiting for `message_id`, if there is one.
  std::optional<GatheredArticle> find_waiting(std::string_view message_id) const;

  // Where the folder of the waiting entry of `message_id` holds no entry
  // that find_waiting() would find: what stands there, its
  // path quoted and what keeps it from being one ("'gather/KEY/entry'
  // cannot be read (it is a FIFO, not a regular file)", "... is not one
  // that lst2grp wrote").
  std::optional<std::string> unreadable_entry(std::string_view message_id) const;

  // The entry of the article of `message_id` where it was posted from here.
  std::optional<GatheredArticle> find_posted(std::string_view message_id) const;

  // Every entry waiting, in no order; what stands at an entry's name and
  // is none, said as unreadable_entry() says it, in `unreadable` where it
  // is given.
  std::vector<GatheredArticle> waiting(std::vector<std::string>* unreadable = nullptr) const;

  // Removes what runs began of entries and never made whole (they ended
  // without exit status 0), and gives every entry waiting, as waiting()
  // does, from one reading of the folder. Only under the spool file's lock.
  // False where the folder, or what is to be removed, is not what lst2grp
  // makes (a symbolic link, a file where a folder belongs): nothing is then
  // followed or removed, and `failure` says what is there.
  bool tidy_waiting(std::vector<GatheredArticle>& waiting, std::string& failure) const;

  // Makes the entry of `article`, whose groups are its first copy's, with
  // the file `article_file` linked into it. On failure nothing of it is left
  // and `failure` says what failed and why.
  bool make(const GatheredArticle& article, const std::string& article_file,
            std::string& failure) const;

  // Appends `group` to the waiting entry of `article`.
  bool add_group(const GatheredArticle& article, std::string_view group,
                 std::string& failure) const;

  // The file that holds the waiting entry's article, as a line names it.
  std::string article_path(const GatheredArticle& article) const;

  // The waiting entry's article, open for reading; not open, with
  // `failure` saying why, where it cannot be read.
  platform::File open_article(const GatheredArticle& article, std::string& failure) const;

  // Readies the post of the waiting `article` at `now`, before it is handed
  // off: the folder of the day's posted entries is made, where the day
  // begins with it the days posted more than `days` ago go, and an entry of
  // the same Message-ID posted before on the day goes. So once the article
  // is posted, its entry can always leave those waiting. Nothing, with
  // `failure`, where a step fails: the article is then not to be posted.
  std::optional<EntryToPost> ready_to_post(const GatheredArticle& article, long long now, int days,
                                           std::string& failure) const;

 private:
  std::string path_;
};
