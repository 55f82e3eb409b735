// Gathering: one message that several gated lists deliver, each copy under
// the same Message-ID, becomes one article for every group that a copy's
// route names, since a news server takes an article once and refuses every
// later copy as a duplicate. The first copy's article waits in a folder for
// the configured time; each copy that comes meanwhile adds its route's group;
// then the article is posted once, with all of them in its Newsgroups field.
//
//   FOLDER/KEY/article     the first copy's article, as lst2grp spooled it
//   FOLDER/KEY/entry       its Message-ID, when it is due, where its
//                          Newsgroups line stands, a line for each copy's group
//   FOLDER/posted-YYYYMMDD/KEY/entry
//                          the entry of an article posted that day (UTC), kept
//                          as long as the journal keeps its days
//
// KEY is a digest of the Message-ID. The gateway changes the folder only
// under the spool file's lock, and every change is written to storage before
// it counts: an entry is made whole under the name KEY.new and then renamed,
// a group is appended to the entry in one write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One article being gathered, or gathered and posted.
struct GatheredArticle {
  std::string key;
  std::string message_id;
  long long due = 0;                   // seconds since 1970
  std::size_t newsgroups_at = 0;       // where the article's Newsgroups line begins
  std::size_t newsgroups_length = 0;   // its bytes, the line end included
  std::vector<std::string> groups;     // a copy's each, in the order they came
};

// The folder's name in the gateway's directory.
constexpr std::string_view kGatherFolder = "gather";

// The name of the entry for `message_id`.
std::string gather_key(std::string_view message_id);

class GatherFolder {
 public:
  explicit GatherFolder(std::string path) : path_(std::move(path)) {}

  // The entry waiting for `message_id`, if there is one.
  std::optional<GatheredArticle> find_waiting(std::string_view message_id) const;

  // The entry of the article of `message_id` where it was posted from here.
  std::optional<GatheredArticle> find_posted(std::string_view message_id) const;

  // Every entry waiting, in no order.
  std::vector<GatheredArticle> waiting() const;

  // Removes what runs began of entries and never made whole (they ended
  // without exit status 0), and gives every entry waiting, as waiting()
  // does, from one reading of the folder. Only under the spool file's lock.
  std::vector<GatheredArticle> tidy_waiting() const;

  // Makes the entry of `article`, whose groups are its first copy's, with
  // the file `article_file` linked into it. On failure nothing of it is left
  // and `failure` says what failed and why.
  bool make(const GatheredArticle& article, const std::string& article_file,
            std::string& failure) const;

  // Appends `group` to the waiting entry of `article`.
  bool add_group(const GatheredArticle& article, std::string_view group,
                 std::string& failure) const;

  // The file that holds the waiting entry's article.
  std::string article_path(const GatheredArticle& article) const;

  // The article has been posted: its file goes and its entry joins those
  // posted today; the days posted more than `days` ago go.
  bool mark_posted(const GatheredArticle& article, int days, std::string& failure) const;

 private:
  // The entries waiting among `names`, the folder's.
  std::vector<GatheredArticle> waiting_among(const std::vector<std::string>& names) const;

  std::string path_;
};
