/*
 * Ends the wait of held articles: each is mailed to its list, filed in the refused folder, or
 * forgotten because the news server no longer has it. release_held mails those waiting for a
 * poster's confirmation, while sweep_held takes the entries that are due and chooses by the kind
 * of hold. Both mail through release_one, which marks an entry before the hand-off and forgets it
 * afterwards, so that an interrupted release is filed next time and not mailed twice. The entries
 * are read into a vector and the read transaction ends before the first one is handled, as
 * handling them writes to the same store.
 */
#include "grp2lst/screen_release.h"

#include <new>

#include "frame/diagnostics.h"
#include "frame/frame.h"
#include "header/syntax.h"
#include "platform/folder.h"
#include "platform/shared_file.h"
#include "records/filing.h"
#include "records/journal.h"
#include "text/text.h"

namespace {

// The journal's word for a release that a crash cut short.
constexpr std::string_view kOutcomeFailed = "failed";

// The largest held article that is filed from memory.
constexpr std::size_t kLargestFiled = std::size_t{1} << 30;

// The held mail as grp2lst spooled it, handed to the list's delivery
// command as a grp2lst run hands an article: byte for byte, no header
// changed again.
class HeldRelease : public Gateway {
 public:
  HeldRelease(const GroupSettings& settings, const HeldArticle& article,
              std::string_view outcome, std::string remark)
      : settings_(settings), article_(article), outcome_(outcome), remark_(std::move(remark)) {}

  const char* spool_name() const override { return "grp2lst.tmp"; }
  // The settings were loaded before the release was made, so the run has nothing to read here.
  SettingsLoad load_settings(const std::string&, std::string&) override {
    return SettingsLoad::kLoaded;
  }
  void filter_line(std::string_view line, SpoolWriter& spool) override { spool.write(line); }
  bool end_header(SpoolWriter&) override { return false; }
  HandOff hand_off() const override {
    // The mail reaches the command on its standard input, from the spool file. With no delivery
    // command configured, a list `talk` gives `rmail talk < grp2lst.tmp`, apart from any quoting
    // that shell_word adds.
    std::string command = settings_.handoff_command.value_or("rmail") + " " +
                          shell_word(article_.list) + " < " + spool_name();
    HandOff decision{HandOff::Kind::kCommand, std::move(command), {}, std::string(outcome_)};
    decision.remark = remark_;
    return decision;
  }
  LogFacts facts() const override { return {article_.message_id, "address=" + article_.list}; }
  bool logs_to_system() const override { return settings_.shared.log_to_system; }
  JournalSettings journal() const override { return settings_.shared.journal; }
  // Does nothing, as the settings are borrowed: the caller goes on using them for the next
  // article.
  void release_settings() override {}
  int exit_status() const override { return 0; }

 private:
  // The settings, the article and the text behind outcome_ are not copied and must outlive the
  // run. The remark is owned, since callers build it as a temporary string.
  const GroupSettings& settings_;
  const HeldArticle& article_;
  std::string_view outcome_;
  std::string remark_;
};

platform::File open_held(const HeldArticle& article, std::string& failure) {
  std::string why;
  platform::Folder held = platform::Folder::open(std::string(kHeldFolder), false, why);
  // Where the folder itself cannot be opened, its error is carried into the failed file, so that a
  // caller can tell a missing folder or copy (ENOENT) from other trouble through file.error()
  // alone.
  platform::File file = held.is_open()
                            ? held.open_file(article.file, platform::SharedUse::kRead, why)
                            : platform::File::failed(held.error());
  if (!file.is_open()) {
    failure = "Couldn't open held article '" + std::string(kHeldFolder) + "/" + article.file +
              "': " + why;
  }
  return file;
}

}  // namespace

bool journal_screening(const GroupSettings& settings, std::string_view outcome,
                       std::string_view message_id, std::string_view list,
                       std::string_view filed, std::string_view reason, std::string& failure) {
  // Without a journal folder there is nothing to record, and that counts as success.
  if (settings.shared.journal.folder.empty()) return true;
  std::string line = std::string("time=") + platform::utc_time(platform::seconds_now()).text +
                     " outcome=" + std::string(outcome) + " ";
  LogWords words(line);
  words.message_id(message_id);
  if (!list.empty()) words.free_text("address", shown(list, 127));
  if (!filed.empty()) words.word("filed", filed);
  words.free_text("reason", reason);
  line += '\n';
  Journal journal;
  return journal.open(settings.shared.journal, failure) && journal.append(line, true, failure);
}

// Files the copy, journals it, then forgets the entry, in that order: the journal line names the
// path where the copy was filed, and a failure to read or file returns while the entry still
// stands, so that a later sweep can try again. An interruption before the last step can file an
// article twice but does not lose it.
bool file_held(const GroupSettings& settings, Store& store, const HeldArticle& article,
               std::string_view outcome, const std::string& reason, std::string& failure) {
  platform::File file = open_held(article, failure);
  std::string bytes;
  std::string why;
  if (file.is_open() && !platform::read_bounded(file, kLargestFiled, bytes, why)) {
    failure = "Couldn't read held article '" + std::string(kHeldFolder) + "/" + article.file +
              "': " + why;
    return false;
  }
  std::string filed_as;
  if (file.is_open()) {
    Filing filing = file_message_bytes(settings.shared.refused_folder, reason, bytes);
    if (!filing.filed) {
      failure = filing.failure;
      return false;
    }
    // Only ENOENT shows that the copy is gone. After any other error, such as a refused
    // permission, the copy may still be there, so the entry stays and the caller gets the reason
    // that open_held gave.
    filed_as = filing.path;
  } else if (file.error() != ENOENT) {
    return false;
  }
  // A copy that is gone (removed by hand) leaves only its entry to forget.
  failure.clear();
  // A journal that cannot be written is reported but does not stop the work: the article is
  // already filed, and keeping its entry would have it filed again.
  std::string unjournaled;
  if (!journal_screening(settings, outcome, article.message_id, article.list, filed_as, reason,
                         unjournaled)) {
    report("%s", unjournaled.c_str());
  }
  return forget_held(store, article, failure);
}

namespace {

// Mails the held `article` to its list as `outcome` says, and forgets it;
// one whose release a crash cut short is filed instead. Gives 0, or the
// status of the hand-off or kExitTemporaryFailure, with the line said.
int release_one(const GroupSettings& settings, History& history, HeldArticle& article,
                std::string_view outcome, const std::string& remark) {
  Store& store = history.store();
  std::string failure;
  // The mark was left by an earlier release that neither finished nor took it back. Whether the
  // mail went out is unknown, so it is filed for someone to look at.
  if (article.releasing) {
    if (!file_held(settings, store, article, kOutcomeFailed,
                   "its release was cut short and it may have been mailed: filed, not mailed "
                   "again; the journal tells", failure)) {
      report("%s", failure.c_str());
      return kExitTemporaryFailure;
    }
    return 0;
  }
  platform::File file = open_held(article, failure);
  // The copy is opened before the entry is marked: if it cannot be opened, the entry stays
  // unmarked and is not mistaken later for a release cut short.
  if (!file.is_open() || !set_releasing(store, article, true, failure)) {
    report("%s", failure.c_str());
    return kExitTemporaryFailure;
  }
  const std::string name = std::string(kHeldFolder) + "/" + article.file;
  HeldRelease release(settings, article, outcome, remark);
  // The run is given the history that is already open, because a process may open the store only
  // once.
  int status = run_message(std::move(file), name.c_str(), release, "grp2lst", &history);
  if (status != 0) {
    // The hand-off failed, so the mark is taken back and the article can be tried again. If even
    // that fails, the mark stays and the next release files the article.
    if (!set_releasing(store, article, false, failure)) report("%s", failure.c_str());
    return status;
  }
  if (!forget_held(store, article, failure)) {
    // Mailed: its entry, still marked, is filed by the next release.
    report("%s; it was mailed all the same", failure.c_str());
    return kExitTemporaryFailure;
  }
  return 0;
}

// A limited article whose hour has come: mailed where the hour allows it.
int release_limited(const GroupSettings& settings, History& history, HeldArticle& article,
                    long long now, SweepCounts& counts, std::string& failure) {
  Store& store = history.store();
  std::optional<RateLimit> limit = settings.screen.limit_for(article.list);
  std::string why;
  if (limit) {
    std::optional<Store::Transaction> read = store.read(failure);
    if (!read || !within_limit(*read, *limit, article.list, article.poster, now, why, failure)) {
      return kExitTemporaryFailure;
    }
  }
  // `why` is filled only where the limit is passed. It stays empty where the list no longer has a
  // limit, and the article then goes out. One that must wait at 10:20 is looked at again at 11:00.
  if (!why.empty()) {
    ++counts.waiting;
    return reschedule_held(store, article, next_hour(now), failure) ? 0 : kExitTemporaryFailure;
  }
  {
    // Ended before the release's own writes: the store has one writer.
    std::optional<Store::Transaction> write = store.write(failure);
    // Each article is counted before the next one is checked, so the limit also holds within a
    // sweep. With a group limit of 2, five articles due and nothing counted yet in the hour, two
    // go out and three are put off to the next hour.
    if (!write || !count_mailed(*write, article.list, article.poster, now, failure) ||
        !write->commit(Durability::kLazy, failure)) {
      return kExitTemporaryFailure;
    }
  }
  int status = release_one(settings, history, article, kOutcomeMailed,
                           "released: the hour's limit of " + article.list + " allows it");
  if (status == 0) ++counts.mailed;
  return status;
}

// A delayed article whose time has come: mailed where the server still has
// it.
int release_delayed(const GroupSettings& settings, History& history, HeldArticle& article,
                    const PresenceCheck& present, SweepCounts& counts, std::string& failure) {
  // Only a well-formed message ID is put to the server. An article without one cannot be asked
  // about, so it is treated as still there and mailed once its delay is over.
  ArticlePresence presence =
      is_msg_id(article.message_id) ? present(article.message_id) : ArticlePresence::kThere;
  // The due time is left as it is, so the next sweep finds the article due again. Status 0 lets
  // this sweep go on to the other articles.
  if (presence == ArticlePresence::kUnknown) {
    ++counts.waiting;
    return 0;
  }
  if (presence == ArticlePresence::kGone) {
    std::string unjournaled;
    if (!journal_screening(settings, kOutcomeCancelled, article.message_id, article.list, "",
                           "cancelled before it was mailed: the news server no longer has it",
                           unjournaled)) {
      report("%s", unjournaled.c_str());
    }
    if (!forget_held(history.store(), article, failure)) return kExitTemporaryFailure;
    ++counts.cancelled;
    return 0;
  }
  int status = release_one(settings, history, article, kOutcomeMailed,
                           "released: it stood its delay on the news server and is still there");
  if (status == 0) ++counts.mailed;
  return status;
}

}  // namespace

int release_held(const GroupSettings& settings, History& history, std::string_view list,
                 std::string_view poster, int& released) {
  std::vector<HeldArticle> held;
  std::string failure;
  {
    std::optional<Store::Transaction> read = history.store().read(failure);
    if (!read || !held_articles(*read, list, poster, held, failure)) {
      report("%s", failure.c_str());
      return kExitTemporaryFailure;
    }
  }
  for (HeldArticle& article : held) {
    // Those past a limit or in their delay wait for the sweep still.
    if (article.kind != HoldKind::kConfirm) continue;
    int status = release_one(settings, history, article, kOutcomeConfirmed,
                             "released: " + article.poster + " is allowed for " + article.list);
    // Stopping at the first failure keeps the order: no later article is mailed ahead of one that
    // still waits. Those already released stay counted in `released`, which is added to and not
    // reset here.
    if (status != 0) return status;
    ++released;
  }
  return 0;
}

bool sweep_held(const GroupSettings& settings, History& history, long long now,
                const PresenceCheck& present, SweepCounts& counts, std::string& failure) {
  Store& store = history.store();
  std::vector<HeldArticle> due;
  {
    std::optional<Store::Transaction> read = store.read(failure);
    if (!read || !held_due(*read, now, due, failure)) return false;
  }
  // The list was read once, so an article put off during the loop is not met again in this sweep.
  for (HeldArticle& article : due) {
    int status = 0;
    switch (article.kind) {
      // An entry of this kind comes due when the time to confirm has run out, so it is filed and
      // not mailed.
      case HoldKind::kConfirm: {
        std::string reason = "unconfirmed: " + article.poster + " did not confirm within " +
                             std::to_string(settings.screen.confirm_days) + " days (" +
                             article.reason + ")";
        if (!file_held(settings, store, article, kOutcomeUnconfirmed, reason, failure)) {
          return false;
        }
        ++counts.unconfirmed;
        break;
      }
      case HoldKind::kLimit:
        status = release_limited(settings, history, article, now, counts, failure);
        break;
      case HoldKind::kDelay:
        status = release_delayed(settings, history, article, present, counts, failure);
        break;
    }
    if (status != 0) {
      // release_one reports its own errors and leaves `failure` alone, so a hand-off that ended
      // with status 1 gets the general text with that number. Errors from the store already carry
      // their own.
      if (failure.empty()) failure = "a held article was not mailed (status " + std::to_string(status) + ")";
      // The articles not reached keep their entries and due times, and the next sweep takes them
      // up.
      return false;
    }
  }
  return drop_old_counts(store, now, failure);
}
