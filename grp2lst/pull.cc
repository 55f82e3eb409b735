#include "grp2lst/pull.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frame/diagnostics.h"
#include "frame/exit_status.h"
#include "grp2lst/gateway.h"
#include "grp2lst/screen_news.h"
#include "grp2lst/screen_release.h"
#include "grp2lst/settings.h"
#include "nntp/client.h"
#include "nntp/connection.h"
#include "nntp/session.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/shared_file.h"
#include "records/filing.h"
#include "records/journal.h"
#include "text/text.h"

namespace {

// Where the marks lie in grp2lst's directory, and the lock that lets one
// pull at a time run there.
constexpr std::string_view kMarksFolder = "pull";

// The largest article that a pull takes, its lines as long as they come;
// a larger one is passed over with a journal line.
constexpr std::size_t kLargestArticle = std::size_t{1} << 30;
// The most of a Message-ID that a journal line of the pull's own carries.
constexpr std::size_t kMostJournaledId = 998;

// A whole number >= 0 that is all of `text`; nothing when it is not one.
std::optional<long long> whole_number(std::string_view text) {
  long long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// A line for a run by hand: written at once, a failed write lost.
void progress(const std::string& line) {
  print(line + "\n");
  finish_output();
}

// How the pull of one group ended.
enum class GroupEnd {
  kThrough,         // every article up to the server's newest is handed on
  kStopped,         // stopped at an article, to be tried again next time
  kConnectionLost,  // and no other group can be pulled
};

// One group's mark: the number of the last article handed on, in its file.
// The marks' folders are this program's own, but another hand may plant a
// link or a FIFO in them: each name is looked up in the folder opened, never
// through a symbolic link, and only a regular file is read.
class Mark {
 public:
  Mark(const ServerSettings& server, const std::string& group)
      : server_(server.name()), group_(group),
        path_(std::string(kMarksFolder) + "/" + server_ + "/" + group) {}

  const std::string& path() const { return path_; }

  // The mark; nothing when the group has none yet. False, with `failure`,
  // when the file is there but cannot be read or holds no article number.
  bool read(std::optional<long long>& last, std::string& failure) const {
    std::string why;
    platform::Folder folder = server_folder(false, why);
    platform::File file = folder.is_open()
                              ? folder.open_file(group_, platform::SharedUse::kRead, why)
                              : platform::File::failed(folder.error());
    if (!file.is_open() && file.error() == ENOENT) return true;
    // A mark is a number and a line end; anything longer is none.
    constexpr std::size_t kMostMarkBytes = 64;
    std::string text;
    if (!file.is_open() || !platform::read_bounded(file, kMostMarkBytes, text, why)) {
      failure = "Couldn't read mark '" + path_ + "': " + why;
      return false;
    }
    std::string_view number = text;
    if (number.ends_with('\n')) number.remove_suffix(1);
    last = whole_number(number);
    if (!last) failure = "Couldn't read mark '" + path_ + "': it holds no article number";
    return last.has_value();
  }

  // Writes `last` as the mark, whole or not at all.
  bool write(long long last, std::string& failure) const {
    std::string why;
    platform::Folder folder = server_folder(true, why);
    if (!folder.is_open() || !folder.replace_file(group_, std::to_string(last) + "\n", why)) {
      failure = "Couldn't write mark '" + path_ + "': " + why;
      return false;
    }
    return true;
  }

 private:
  // The folder of the server's marks, made where `make` asks.
  platform::Folder server_folder(bool make, std::string& why) const {
    platform::Folder marks = platform::Folder::open(std::string(kMarksFolder), make, why);
    if (!marks.is_open()) return marks;
    return marks.open_folder(server_, make, why);
  }

  std::string server_;
  std::string group_;
  std::string path_;
};

// What a pass over a group did, for its line.
struct GroupCounts {
  long long mailed = 0;      // handed on to at least one list
  long long repeats = 0;     // known to the journal as mailed already (outcome=repeat)
  long long held = 0;        // held by screening (outcome=held, limited or delayed)
  // not routed, a control message, too large, the server's placeholder
  long long not_mailed = 0;
  long long filed = 0;       // filed: a loop, or the delivery failed for good
  long long skipped = 0;     // listed, but gone from the server
};

// How far a pass goes in a group. A listing is asked for a span of numbers
// at a time, so that what it holds is bounded by the span; without one
// (LISTGROUP refused, or answered with lines that are not article numbers),
// each number is asked for, fewer a pass, since each costs a round trip. A
// server's claim of a newest article of 2^62 thus costs a pass a bounded
// time and memory, and the next pass goes on from where this one ended.
constexpr long long kListedSpan = 1 << 20;
// A listing of a span: its numbers of up to 20 digits, each with its CR LF.
constexpr std::size_t kLongestListing = kListedSpan * 22;
constexpr long long kAskedSpan = 1000;
constexpr int kMostSpansAPass = 10;

// The Message-ID that leafnode gives the article that it shows in a group
// of its that holds none: "211 1 1 1", a text about the server, and real
// articles numbered from 1 once they come.
constexpr std::string_view kPlaceholderId = "<leafnode:placeholder:";

// How the server answered a LISTGROUP for a span.
enum class Listing {
  kListed,     // the numbers are its articles, sorted, each once
  kNotListed,  // no listing to be trusted: each number is to be asked for
  kRefused,    // the reply was of another group: the group stops (said)
  kLost,       // the connection is lost or of no more use
};

// An article as it comes from the server, each line ended by LF as a
// spool holds it, into a file in memory through a buffer of a fixed size:
// an article of any size costs the pull that file and the buffer.
class ArticleFile {
 public:
  explicit ArticleFile(std::span<char> buffer)
      : file_(platform::memory_file({})), buffer_(buffer) {}

  bool is_open() const { return file_.is_open(); }
  int error() const { return error_ != 0 ? error_ : file_.error(); }

  void add_line(std::string_view line) {
    add(line);
    add("\n");
  }

  // Writes what the buffer holds. False, with error(), when a write failed.
  bool finish() {
    flush();
    return error_ == 0;
  }

  // The file, to be read from its start, and its size.
  platform::File& file() { return file_; }
  std::size_t size() const { return size_; }

 private:
  void add(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      flush();
      if (bytes.size() > buffer_.size()) return write(bytes);
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<long>(used_));
    used_ += bytes.size();
  }
  void flush() {
    write({buffer_.data(), used_});
    used_ = 0;
  }
  // At its offset: the file's position stays at its start.
  void write(std::string_view bytes) {
    if (error_ == 0 && !file_.write_at(bytes.data(), bytes.size(), size_)) error_ = errno;
    size_ += bytes.size();
  }

  platform::File file_;
  std::span<char> buffer_;
  std::size_t used_ = 0;  // of the buffer
  std::size_t size_ = 0;  // of the article, what the buffer holds included
  int error_ = 0;
};

// The Message-ID in a 220 reply ("220 NUMBER <ID> ..."); empty where it
// holds none.
std::string_view reply_message_id(std::string_view line) {
  std::size_t start = line.find(" <");
  if (start == std::string_view::npos) return {};
  std::size_t end = line.find('>', start);
  if (end == std::string_view::npos) return {};
  return line.substr(start + 1, end - start);
}

class GroupPull {
 public:
  GroupPull(NntpClient& nntp, Connection& connection, const LoadedGroupSettings& loaded,
            const ServerSettings& server, const PullRequest& request, History* history,
            const std::string& group)
      : nntp_(nntp),
        connection_(connection),
        loaded_(loaded),
        request_(request),
        history_(history),
        group_(group),
        mark_(server, group) {}

  GroupEnd run() {
    std::optional<long long> last;
    std::string failure;
    if (!mark_.read(last, failure)) return stop(failure);
    Reply selected = nntp_.command("GROUP " + group_);
    if (selected.code == 0) return lost("reply to GROUP");
    std::optional<GroupStatus> status = group_status(selected);
    if (!status) return stop("GROUP: " + shown(selected.line));
    if (status->group != group_) return stop(another_group("GROUP", selected));
    if (!last) {
      std::optional<GroupEnd> first = first_pull(*status, last);
      if (first) return *first;
    }
    // An empty group's numbers say nothing (RFC 3977 lets them be 0 0, or
    // a low above the high).
    if (status->count == 0 || status->low > status->high) {
      written_ = *last;
      summarize(GroupEnd::kThrough, std::nullopt);
      return GroupEnd::kThrough;
    }
    if (status->high < *last) {
      std::optional<GroupEnd> stopped = renumbered(*status, last);
      if (stopped) return *stopped;
    }
    written_ = last_ = *last;
    GroupEnd end = status->high == last_ ? GroupEnd::kThrough : pull_articles(*status);
    // What was handed on or passed over since the mark was written.
    if (last_ > written_) {
      if (mark_.write(last_, failure)) {
        written_ = last_;
      } else {
        end = stop(failure);
      }
    }
    summarize(end, status->high);
    return end;
  }

 private:
  // The group's line on standard output: every group with --once, else
  // one that had articles. `newest` is the server's newest article, none
  // where the group is empty.
  void summarize(GroupEnd end, std::optional<long long> newest) {
    if (!request_.once && counts_.mailed + counts_.repeats + counts_.held + counts_.not_mailed +
                                  counts_.filed + counts_.skipped == 0) {
      return;
    }
    progress(group_ + ": " + std::to_string(counts_.mailed) + " mailed, " +
             std::to_string(counts_.repeats) + " already mailed, " +
             std::to_string(counts_.held) + " held, " +
             std::to_string(counts_.not_mailed) + " not mailed, " +
             std::to_string(counts_.filed) + " filed, " + std::to_string(counts_.skipped) +
             " gone from the server; " + (end == GroupEnd::kThrough ? "through" : "stopped") +
             " at article " + std::to_string(written_) +
             (newest ? " of " + std::to_string(*newest) : "; the group is empty"));
  }

  GroupEnd stop(const std::string& why) {
    report("%s: %s; the group stops here, to be tried again", group_.c_str(), why.c_str());
    return GroupEnd::kStopped;
  }

  // What is said of a 211 reply to `command` that names another group than
  // the one asked (or none): its numbers are not this group's.
  std::string another_group(std::string_view command, const Reply& reply) const {
    return std::string(command) + ": the reply names another group than " + group_ + ": " +
           single_quoted(shown(reply.line));
  }

  GroupEnd lost(std::string_view waiting_for) {
    report("%s: %s", group_.c_str(), connection_lost(connection_, waiting_for).text.c_str());
    return GroupEnd::kConnectionLost;
  }

  // A group without a mark: the mark set before the start asked for, or at
  // the newest article, which ends the pull. Nothing when the pull goes on.
  std::optional<GroupEnd> first_pull(const GroupStatus& status, std::optional<long long>& last) {
    std::string failure;
    if (request_.start) {
      last = std::max(*request_.start - 1, 0LL);
    } else {
      last = status.high;
      // A placeholder is no article: the first real one may take its number.
      if (status.count == 1 && is_placeholder(status.high)) last = status.high - 1;
    }
    if (!mark_.write(*last, failure)) return stop(failure);
    if (request_.start) return std::nullopt;
    progress(group_ + ": first pull: the mark set to the newest article, " +
             std::to_string(*last));
    return GroupEnd::kThrough;
  }

  // Whether the article `number` is the server's placeholder; false too
  // when that cannot be told.
  bool is_placeholder(long long number) {
    Reply reply = nntp_.command("STAT " + std::to_string(number));
    return reply.code == 223 && reply.line.find(kPlaceholderId) != std::string::npos;
  }

  // The server's numbers went back (a new spool, the group made anew):
  // every article that it now holds is taken, and the journal refuses by
  // their Message-ID those that were mailed under the old numbers. Nothing
  // when the pull goes on.
  std::optional<GroupEnd> renumbered(const GroupStatus& status, std::optional<long long>& last) {
    report("%s: renumbered by the server (its newest article is %lld, the mark %lld): the "
           "articles that it holds are taken from %lld on, the journal refusing those mailed "
           "before", group_.c_str(), status.high, *last, std::max(status.low, 1LL));
    last = std::max(status.low - 1, 0LL);
    std::string failure;
    if (!mark_.write(*last, failure)) return stop(failure);
    return std::nullopt;
  }

  // The last number of the span that begins at `first`.
  static long long span_end(long long first, long long high, long long span) {
    return high - first < span ? high : first + span - 1;
  }

  // The group's articles from `first` to `last`, as LISTGROUP lists them,
  // into `wanted`; at most kListedSpan lines are read.
  Listing list(long long first, long long last, std::vector<long long>& wanted) {
    if (!listing_) return Listing::kNotListed;
    Reply reply = nntp_.command("LISTGROUP " + group_ + " " + std::to_string(first) + "-" +
                                std::to_string(last));
    if (reply.code == 0) {
      lost("reply to LISTGROUP");
      return Listing::kLost;
    }
    if (reply.code != 211) {
      listing_ = false;
      return Listing::kNotListed;
    }
    if (std::optional<GroupStatus> listed = group_status(reply);
        !listed || listed->group != group_) {
      // Its numbers would be taken for this group's: the listing is read
      // past, so that the session goes on with the next group.
      stop(another_group("LISTGROUP", reply));
      if (!nntp_.skip_data()) {
        lost("end of the list of the group's articles");
        return Listing::kLost;
      }
      return Listing::kRefused;
    }
    std::string junk;
    DataEnd end = nntp_.read_each_line(kLongestListing, [&](std::string_view line) {
      std::optional<long long> number = whole_number(line);
      // More numbers than the span holds are no listing of it either.
      if (number && *number >= first && *number <= last &&
          static_cast<long long>(wanted.size()) <= last - first) {
        wanted.push_back(*number);
      } else if (junk.empty()) {
        junk = line.empty() ? "an empty line" : single_quoted(shown(line));
      }
    });
    if (end == DataEnd::kTooLarge) {
      report("%s: the server's list of articles %lld-%lld is longer than %zu bytes; the "
             "connection is given up", group_.c_str(), first, last, kLongestListing);
      return Listing::kLost;
    }
    if (end == DataEnd::kLost) {
      lost("end of the list of the group's articles");
      return Listing::kLost;
    }
    if (!junk.empty()) {
      // Not a listing: what else it holds or leaves out is not known.
      report("%s: the server's list of articles %lld-%lld holds %s, which is no article number "
             "there: each number is asked for instead", group_.c_str(), first, last,
             junk.c_str());
      listing_ = false;
      wanted.clear();
      return Listing::kNotListed;
    }
    // In the order of the numbers, so that the mark passes only what is
    // handed on, whatever order the server lists them in.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return Listing::kListed;
  }

  GroupEnd pull_articles(const GroupStatus& status) {
    long long first = std::max(last_ + 1, status.low);
    for (int spans = 0; first <= status.high; ++spans) {
      if (spans == kMostSpansAPass) {
        report("%s: articles %lld-%lld are for the next pass", group_.c_str(), first,
               status.high);
        return GroupEnd::kStopped;
      }
      long long last = span_end(first, status.high, listing_ ? kListedSpan : kAskedSpan);
      std::vector<long long> wanted;
      Listing listing = list(first, last, wanted);
      if (listing == Listing::kLost) return GroupEnd::kConnectionLost;
      if (listing == Listing::kRefused) return GroupEnd::kStopped;
      if (listing == Listing::kNotListed) {
        last = span_end(first, status.high, kAskedSpan);
        for (long long number = first; number <= last; ++number) wanted.push_back(number);
      }
      GroupEnd end = pull_numbers(wanted, listing == Listing::kListed);
      if (end != GroupEnd::kThrough) return end;
      // Every number of the span is handed on or is no article, save the
      // placeholder where no article followed it.
      last_ = std::max(last_, placeholder_ ? *placeholder_ - 1 : last);
      // The newest number a reply can give is the largest there is.
      if (last == status.high) break;
      first = last + 1;
    }
    return GroupEnd::kThrough;
  }

  // The articles `wanted`, in their order.
  GroupEnd pull_numbers(const std::vector<long long>& wanted, bool listed) {
    // Each article is asked for while the one before it is handed on, so
    // that the server reads it as the delivery command runs.
    if (!wanted.empty() && !ask_for(wanted.front())) return lost("ARTICLE");
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      std::optional<long long> next;
      if (i + 1 < wanted.size()) next = wanted[i + 1];
      GroupEnd end = pull_article(wanted[i], next, listed);
      if (end == GroupEnd::kStopped && asked_ && !unasked()) end = lost("article not wanted");
      if (end != GroupEnd::kThrough) return end;
    }
    return GroupEnd::kThrough;
  }

  bool ask_for(long long number) {
    asked_ = nntp_.send_command("ARTICLE " + std::to_string(number));
    return asked_;
  }

  // Reads the reply to an article asked for and not to be handed on now.
  bool unasked() {
    asked_ = false;
    Reply reply = nntp_.reply();
    return reply.code != 0 && (reply.code != 220 || nntp_.skip_data());
  }

  // The article `number` has moved the pull on.
  void passed(long long number) {
    last_ = number;
    placeholder_.reset();
  }

  // The article `number`, asked for already; asks for `next` once it is
  // read.
  GroupEnd pull_article(long long number, std::optional<long long> next, bool listed) {
    Reply reply = nntp_.reply();
    asked_ = false;
    if (reply.code == 0) return lost("reply to ARTICLE " + std::to_string(number));
    if (reply.code == 423 || reply.code == 430) {
      // Expired or cancelled since it was listed; a number that was never
      // listed is no article.
      if (listed) {
        report("%s: article %lld is no longer on the server (%s); skipped", group_.c_str(),
               number, shown(reply.line).c_str());
        ++counts_.skipped;
      }
      passed(number);
      if (next && !ask_for(*next)) return lost("ARTICLE " + std::to_string(*next));
      return GroupEnd::kThrough;
    }
    if (reply.code != 220) {
      return stop("ARTICLE " + std::to_string(number) + ": " + shown(reply.line));
    }
    ArticleFile article(buffer_);
    if (!article.is_open()) return not_held(number, article.error());
    DataEnd end = nntp_.read_each_line(kLargestArticle,
                                       [&](std::string_view line) { article.add_line(line); });
    if (end == DataEnd::kLost) return lost("end of article " + std::to_string(number));
    if (end == DataEnd::kTooLarge) return too_large(number, reply, next);
    if (!article.finish()) return not_held(number, article.error());
    if (next && !ask_for(*next)) return lost("ARTICLE " + std::to_string(*next));
    if (reply.line.find(kPlaceholderId) != std::string::npos) {
      // Neither mailed nor passed: a real article may come under its number.
      ++counts_.not_mailed;
      if (!placeholder_ || *placeholder_ < number) placeholder_ = number;
      return GroupEnd::kThrough;
    }
    GroupEnd handed = hand_on(number, article);
    if (handed != GroupEnd::kThrough) return handed;
    passed(number);
    // Each article's journal line, synced before its hand-off counts, is
    // what keeps it from being mailed again; the mark only saves the pull
    // that follows a crash from asking for the articles again. Written
    // whole once a second, it costs the articles nothing that a sync an
    // article would (half as much again as the rest of an article's pull).
    if (long long now = platform::seconds_now(); now != written_at_) {
      std::string failure;
      if (!mark_.write(number, failure)) return stop(failure);
      written_ = number;
      written_at_ = now;
    }
    return GroupEnd::kThrough;
  }

  GroupEnd not_held(long long number, int error) {
    return stop("Couldn't hold article " + std::to_string(number) + ": " + std::strerror(error));
  }

  // An article larger than a pull takes: passed over with a journal line,
  // and the mark passes it even where the connection is lost in the rest of
  // it, so that the group does not stop there again.
  GroupEnd too_large(long long number, const Reply& reply, std::optional<long long> next) {
    std::string reason = "larger than " + std::to_string(kLargestArticle) +
                         " bytes, more than a pull takes: not mailed";
    std::string failure;
    if (!journal_skipped(reply_message_id(reply.line), number, reason, failure)) {
      return lost("the rest of article " + std::to_string(number) + ", " + reason +
                  ", whose journal line could not be written (" + failure + ")");
    }
    report("%s: article %lld is %s; skipped", group_.c_str(), number, reason.c_str());
    ++counts_.not_mailed;
    passed(number);
    if (!nntp_.skip_data()) return lost("end of article " + std::to_string(number));
    if (next && !ask_for(*next)) return lost("ARTICLE " + std::to_string(*next));
    return GroupEnd::kThrough;
  }

  // The journal's line for an article passed over: what a grp2lst run's
  // line says of it, with the article's number.
  bool journal_skipped(std::string_view message_id, long long number, const std::string& reason,
                       std::string& failure) {
    char id_room[kMostJournaledId * 4];
    std::string_view id =
        escaped_for_line(message_id.substr(0, kMostJournaledId), kWordSeparators, id_room);
    std::string line = std::string("time=") + platform::utc_time(platform::seconds_now()).text +
                       " outcome=too-large message-id=" + (id.empty() ? "none" : std::string(id)) +
                       " newsgroup=" + group_ + " article=" + std::to_string(number) +
                       " status=0 reason=" + reason + "\n";
    Journal journal;
    // It stops no repeat: the mark passes the article.
    return journal.open(loaded_.settings.shared.journal, failure) &&
           journal.append(line, false, failure);
  }

  // Hands `article` on as a grp2lst run would, and counts what became of it.
  GroupEnd hand_on(long long number, ArticleFile& article) {
    // The article is read again where the delivery fails for good, to be
    // filed.
    platform::File input = article.file().duplicate();
    if (!input.is_open()) return not_held(number, input.error());
    std::string name = group_ + " " + std::to_string(number);
    NewsToListGateway gateway(loaded_);
    std::string outcome;
    int status =
        run_message(std::move(input), name.c_str(), gateway, "grp2lst", history_, &outcome);
    if (status == 0) {
      count_handed(gateway.hand_off().kind, outcome);
    } else if (status == kExitNotRouted) {
      // grp2lst files what comes round (a loop) and says so.
      ++(gateway.hand_off().kind == HandOff::Kind::kFile ? counts_.filed : counts_.not_mailed);
    } else if (is_sysexits_status(status) &&
               status != kExitTemporaryFailure) {
      // The delivery command says that it will never take the article: it
      // waits in the Refused folder for the cause to be mended, and the
      // group goes on. The filing's three lines go before it is handed on.
      std::string reason = "the delivery command failed for good (status " +
                           std::to_string(status) + "); once mended, 'sed 1,3d FILE | grp2lst' "
                           "hands it on";
      std::string bytes(article.size(), '\0');
      for (std::size_t at = 0; at < bytes.size();) {
        long count = article.file().read_at(bytes.data() + at, bytes.size() - at, at);
        if (count <= 0) return not_held(number, count < 0 ? article.file().error() : EIO);
        at += static_cast<std::size_t>(count);
      }
      Filing filing = file_message_bytes(loaded_.settings.shared.refused_folder, reason, bytes);
      if (!filing.filed) {
        return stop("article " + std::to_string(number) + ": " + reason + ", and not filed: " +
                    filing.failure);
      }
      report("%s: article %lld filed as '%s': %s", group_.c_str(), number, filing.path.c_str(),
             reason.c_str());
      ++counts_.filed;
    } else {
      return stop("article " + std::to_string(number) + " not handed on (status " +
                  std::to_string(status) + ")");
    }
    return GroupEnd::kThrough;
  }

  // Counts an article that a run ended with status 0 by what its journal
  // line says of it.
  void count_handed(HandOff::Kind kind, std::string_view outcome) {
    if (outcome == "repeat") {
      ++counts_.repeats;
    } else if (kind == HandOff::Kind::kSetAside) {
      ++counts_.held;
    } else if (kind == HandOff::Kind::kFile) {
      ++counts_.filed;
    } else if (outcome == "mailed") {
      ++counts_.mailed;
    } else {
      ++counts_.not_mailed;
    }
  }

  NntpClient& nntp_;
  Connection& connection_;
  const LoadedGroupSettings& loaded_;  // for every article of the pass
  const PullRequest& request_;
  History* history_;
  const std::string& group_;
  Mark mark_;
  long long last_ = 0;     // the last article handed on or passed over
  long long written_ = 0;  // the mark in its file
  long long written_at_ = 0;  // when, in seconds
  GroupCounts counts_;
  bool asked_ = false;  // an article is asked for whose reply is not read
  bool listing_ = true;  // LISTGROUP is to be asked
  // The server's placeholder, where no article has followed it.
  std::optional<long long> placeholder_;
  std::array<char, 64 * 1024> buffer_;  // an article's way to its file
};

// The routed groups, each once, in the order of their first route.
std::vector<std::string> routed_groups(const GroupSettings& settings) {
  std::vector<std::string> groups;
  // Each group looked up once, not against all before it: a site of
  // thousands of groups.
  std::unordered_set<std::string_view> seen;
  for (const GroupRoute& route : settings.routes) {
    if (seen.insert(route.newsgroup).second) groups.push_back(route.newsgroup);
  }
  return groups;
}

// The sweep of the articles that screening holds, with a line for what it
// did, in the store of the pass's `history` (opened here, every day read,
// as the articles of the pass that are mailed ask it).
void sweep_screened(const GroupSettings& settings, const std::string& config_path,
                    History& history) {
  std::string failure;
  SweepCounts counts;
  NewsPresence present(config_path);
  if (!open_screen_history(settings.shared.journal, true, history, failure) ||
      !sweep_held(settings, history, platform::seconds_now(), std::ref(present), counts,
                  failure)) {
    report("%s; the held articles are taken with a later pass", failure.c_str());
  } else if (counts.unconfirmed + counts.mailed + counts.cancelled > 0) {
    progress("held articles: " + std::to_string(counts.mailed) + " mailed, " +
             std::to_string(counts.cancelled) + " cancelled before they were mailed, " +
             std::to_string(counts.unconfirmed) + " filed unconfirmed");
  }
}

// grp2lst's settings and the news server's, from `config_path`; false, with
// the line that says why, where either cannot be used.
bool load_pull_settings(const std::string& config_path, GroupSettings& settings,
                        ServerSettings& server) {
  std::string refusal;
  SettingsLoad loaded = load_group_settings(config_path, settings, refusal);
  if (loaded == SettingsLoad::kLoaded) {
    loaded = load_server_settings(config_path, server, refusal);
  }
  if (loaded == SettingsLoad::kLoaded) return true;
  report("Couldn't %s configuration file '%s': %s",
         loaded == SettingsLoad::kRefused ? "use" : "read", config_path.c_str(), refusal.c_str());
  return false;
}

// Connects to the news server and pulls each of `groups` in turn; gives the
// pass's exit status.
int pull_from_server(const PullRequest& request, const LoadedGroupSettings& loaded,
                     const ServerSettings& server, const std::vector<std::string>& groups,
                     History* history) {
  Connection connection;
  if (!connection.open(server.host, server.port_or_default(), server.timeout_ms)) {
    report("Couldn't reach the news server: %s", connection.failure().c_str());
    return kExitTemporaryFailure;
  }
  NntpClient nntp(connection);
  if (std::optional<SessionFailure> failed = start_session(connection, nntp, server,
                                                             SessionFor::kReading)) {
    report("Couldn't pull from news server %s%s: %s", server.name().c_str(),
           failed->kind == SessionFailure::Kind::kMisconfigured
               ? ", the configuration is wrong (NewsTLS, NewsCAFile, NewsUser, NewsPasswordFile)"
               : "",
           failed->text.c_str());
    return kExitTemporaryFailure;
  }
  bool through = true;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    GroupPull pull(nntp, connection, loaded, server, request, history, groups[i]);
    GroupEnd end = pull.run();
    through = through && end == GroupEnd::kThrough;
    if (end == GroupEnd::kConnectionLost) {
      if (i + 1 < groups.size()) {
        report("The connection to news server %s is lost: %zu groups not pulled, to be tried "
               "again", server.name().c_str(), groups.size() - i - 1);
      }
      return kExitTemporaryFailure;
    }
  }
  // The articles are handed on whatever becomes of the goodbye.
  nntp.send_command("QUIT");
  return through ? 0 : kExitTemporaryFailure;
}

// One pass over every routed group.
int pull_pass(const PullRequest& request) {
  LoadedGroupSettings loaded;
  const GroupSettings& settings = loaded.settings;
  ServerSettings server;
  if (!load_pull_settings(request.config_path, loaded.settings, server)) {
    return kExitTemporaryFailure;
  }
  std::vector<std::string> groups = routed_groups(settings);
  if (groups.empty()) {
    report("No newsgroup is routed in '%s': nothing to pull", request.config_path.c_str());
    return 0;
  }
  if (std::string failure; !read_password(server, failure)) {
    report("Couldn't pull from news server %s, the configuration is wrong: %s",
           server.name().c_str(), failure.c_str());
    return kExitTemporaryFailure;
  }
  // One pull at a time hands on from this directory. The lock is made in the
  // marks' own folder, never through a link planted at its name.
  std::string why;
  platform::Folder marks = platform::Folder::open(std::string(kMarksFolder), true, why);
  if (!marks.is_open()) {
    report("Couldn't open folder '%.*s': %s", static_cast<int>(kMarksFolder.size()),
           kMarksFolder.data(), why.c_str());
    return kExitTemporaryFailure;
  }
  platform::File lock = marks.lock_file("lock", why);
  if (!lock.is_open()) {
    report("Couldn't lock '%s': %s", marks.path_of("lock").c_str(), why.c_str());
    return kExitTemporaryFailure;
  }
  // A delivery command that outlived a pull killed alone would hand its
  // article on with no journal line, and the next pull would mail it again.
  platform::CommandWatch watch;
  if (std::string failure; !watch.start(failure)) {
    report("%s", failure.c_str());
    return kExitTemporaryFailure;
  }
  const std::string& journal_folder = settings.shared.journal.folder;
  // The store beside the journal, opened by the first article handed on
  // (or the sweep) and asked for each: the pass's one open of it.
  History history;
  // Each pass takes the held articles that are due (grp2lst/screen_release.h).
  if (settings.screen.on()) sweep_screened(settings, request.config_path, history);
  // The routes' table, made once for every article of the pass.
  index_group_routes(settings, loaded.routes);
  return pull_from_server(request, loaded, server, groups,
                          journal_folder.empty() ? nullptr : &history);
}

}  // namespace

int pull_groups(const PullRequest& request) {
  if (!platform::change_directory(request.directory)) {
    report("Couldn't enter grp2lst's directory '%s': %s", request.directory.c_str(),
           platform::last_error_text().c_str());
    return kExitTemporaryFailure;
  }
  for (;;) {
    int status = kExitTemporaryFailure;
    try {
      status = pull_pass(request);
    } catch (const std::bad_alloc&) {
      // The next pass asks again for what the mark does not pass yet, and
      // the journal refuses what was mailed of it.
      report("Couldn't go on pulling: out of memory; to be tried again");
    }
    if (request.once) return status;
    platform::sleep_until(platform::seconds_now() + request.every_seconds);
  }
}
