// Screening: what grp2lst does with an article before it reaches a list's
// members: a poster that the list has not heard from confirms first, a
// poster or a group past its hourly limit waits or is filed, and an article
// may have to stand on the server a while, so that a cancel catches it. Where a list's
// "Confirm" is set, an article whose From address is neither allowed for
// the list nor on its roster ("Members") is held, not mailed, and one
// confirmation request goes to the address (at most one a day; none to a
// null or robot sender, nor to a denied one). The reply, which a pipe alias
// hands to `listgate confirm`, allows the address and releases what is held
// for it, in order; what stays unconfirmed for "ConfirmDays" is filed in the
// Refused folder by the sweep (`listgate pull`, `listgate held --expire`).
// Past a "Limit" (articles an hour of one poster, and of all, to a list) an
// article is held until the hour allows it (the sweep mails it then), or
// filed ("LimitAction file"). With "Delay", an article is held for its
// minutes, and the sweep mails it once the news server still has it (STAT).
//
// A held article is the mail that grp2lst spooled, in a file of its own in
// the folder held/ of grp2lst's directory, written to storage before it
// counts; what is known of it lives in the gateway's store (records/store.h)
// beside the journal, looked up by key:
//
//   allowed   "LIST ADDRESS" -> "SECONDS"        allowed since
//   denied    "LIST ADDRESS" -> "SECONDS"
//   held      "LIST ADDRESS SEQ" -> held entry   SEQ: 20 digits, in order
//   held-by-time "DUE SEQ" -> "LIST ADDRESS SEQ" for the sweep: DUE, 12
//                                          digits, when it is to be looked at
//   hourly    "HOUR LIST" and "HOUR LIST ADDRESS" -> articles mailed that hour
//   pending   "LIST ADDRESS" -> "TOKEN SECONDS"  the last request's
//   tokens    "TOKEN" -> "LIST ADDRESS SECONDS" until it expires
//
// An address is compared in lower case. Nothing here ever scans the whole
// state for one article: each look-up is by a key, a prefix at most.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "records/history.h"
#include "records/journal.h"
#include "records/store.h"

// The keys.
constexpr std::string_view kScreenKeyNames[] = {"Confirm", "ConfirmAddress", "ConfirmDays",
                                                "Members", "Limit",          "LimitAction",
                                                "Delay"};

// `keys` with kScreenKeyNames after them, for the observer.
std::vector<std::string_view> with_screen_keys(std::vector<std::string_view> keys);

// The journal's words.
constexpr std::string_view kOutcomeHeld = "held";
constexpr std::string_view kOutcomeConfirmed = "confirmed";
constexpr std::string_view kOutcomeUnconfirmed = "unconfirmed";
constexpr std::string_view kOutcomeDenied = "denied";
constexpr std::string_view kOutcomeLimited = "limited";
constexpr std::string_view kOutcomeDelayed = "delayed";
constexpr std::string_view kOutcomeCancelled = "cancelled";
constexpr std::string_view kOutcomeMailed = "mailed";

// The folder of held articles in grp2lst's directory.
constexpr std::string_view kHeldFolder = "held";

constexpr int kDefaultConfirmDays = 7;

// "Members ROUTE COMMAND": a command that prints the roster of the lists of
// ROUTE, one address a line.
struct RosterCommand {
  std::string scope;
  std::string command;
};

// "Limit ROUTE POSTER GROUP": articles an hour, 0 for no limit.
struct RateLimit {
  std::string scope;
  int poster_per_hour = 0;
  int group_per_hour = 0;
};

// "Delay ROUTE MINUTES".
struct DelayRule {
  std::string scope;
  int minutes = 0;
};

struct ScreenSettings {
  std::vector<std::string> confirm;  // "Confirm": list addresses, or "*"
  std::string confirm_address;       // "ConfirmAddress"
  int confirm_days = kDefaultConfirmDays;
  std::vector<RosterCommand> members;
  std::vector<RateLimit> limits;
  bool limit_files = false;  // "LimitAction file"; else hold
  std::vector<DelayRule> delays;
  // Whether any list is screened: without it a run does nothing here.
  bool on() const { return !confirm.empty() || !limits.empty() || !delays.empty(); }
  bool confirms(std::string_view list) const;
  // The last "Limit" and "Delay" lines for `list`; nothing, 0: none.
  std::optional<RateLimit> limit_for(std::string_view list) const;
  int delay_for(std::string_view list) const;
  // Whether `list` is screened at all; whether any of `lists` is.
  bool screens(std::string_view list) const;
  bool screens_any(const std::vector<std::string>& lists) const;
  // The roster commands for `list`, in configuration order.
  std::vector<std::string> rosters_for(std::string_view list) const;
};

class ScreenSettingsReader {
 public:
  ScreenSettingsReader(ScreenSettings& settings, ConfigRefusals& refusals,
                       ConfigObserver* observer)
      : settings_(settings), refusals_(refusals), observer_(observer) {}
  // False, reading nothing, for a key that is none of kScreenKeyNames.
  bool read(const ConfigEntry& entry);
  // Why the settings cannot be used once all are read ("Confirm" needs
  // "ConfirmAddress" and a journal); empty where they can.
  std::string mismatch(const std::string& journal_folder) const;

 private:
  ScreenSettings& settings_;
  ConfigRefusals& refusals_;
  ConfigObserver* observer_;
  void read_limit(const ConfigEntry& entry);
  void read_delay(const ConfigEntry& entry);

  const ConfigEntry* address_entry_ = nullptr;
  const ConfigEntry* days_entry_ = nullptr;
  const ConfigEntry* action_entry_ = nullptr;
};

// The fields of an article's header that screening reads, kept as the
// header is filtered, each bounded.
class PosterFields {
 public:
  static constexpr std::size_t kLimit = 2048;
  // Takes a header line that begins the field `name` (empty for a line that
  // continues the one before).
  void take(std::string_view line, std::optional<std::string_view> name, bool continues);
  // The From field's address, in lower case; empty where it has none that
  // mail can be sent to (a null sender, a group, a malformed field).
  std::string poster() const;
  // The same address as written: where a request goes (a mailbox's local
  // part may tell case).
  std::string address() const;
  const std::string& subject() const { return subject_; }
  const std::string& date() const { return date_; }
  // Whether a field marks a program's mail, or the From is a null sender.
  bool robot() const { return robot_; }

 private:
  std::string from_, subject_, date_;
  std::string* taking_ = nullptr;  // the field whose lines come
  bool robot_ = false;
};

// The address as screening compares it.
std::string screened_address(std::string_view address);

// Why an article is held: for its poster to confirm, for the hour to allow
// it, for a cancel to catch it.
enum class HoldKind { kConfirm, kLimit, kDelay };
std::string_view hold_kind_word(HoldKind kind);

// What screening decided for one list of an article.
struct ListVerdict {
  enum class Kind { kPass, kHold, kFile };
  Kind kind = Kind::kPass;
  std::string list;
  std::string reason;       // kHold, kFile: why, for the journal
  std::string_view outcome; // kHold, kFile: the journal's word
  HoldKind hold = HoldKind::kConfirm;
  long long due = 0;        // kHold: when the sweep looks at it
};

// The held entry, as the store keeps it.
struct HeldArticle {
  std::string key;          // "LIST ADDRESS SEQ"
  std::string list;
  std::string poster;
  std::string seq;          // 20 digits: the seconds it was held, a counter
  std::string file;         // its name in held/
  std::string message_id;
  std::string reason;
  long long held_at = 0;
  HoldKind kind = HoldKind::kConfirm;
  long long due = 0;        // when the sweep looks at it
  bool releasing = false;   // its release was begun and may have been cut short
};

// What the screening of one article needs beyond the settings.
struct ScreenRequest {
  std::string message_id;
  const PosterFields* fields = nullptr;
  std::string handoff_command;   // the delivery command, without addresses
  std::string gateway_name;
  const char* spool_name = nullptr;
  // Whether the spam filters pass the article: asked before it is held, so
  // that spam is neither held nor answered with a request.
  std::function<bool()> passes_filters;
};

// Screens the spooled article for each of `lists` and holds it for those
// that hold it: the copy in held/, its entry in `store` (the run's, open for
// writing), synced; then the request to the poster where one is due.
// `verdicts` gets one for each list of `lists`. False, with `failure`,
// where the article could not be held (nothing of it is then held, and the
// run keeps the message); a request that cannot be sent is told in
// `remark` (the article stays held). No transaction outlives the call: the
// run's journal record is the store's next writer.
bool screen_article(const ScreenSettings& settings, const ScreenRequest& request, Store& store,
                    const std::vector<std::string>& lists, std::vector<ListVerdict>& verdicts,
                    std::string& remark, std::string& failure);

// The token (32 hexadecimal digits) of a confirmation request, from the
// kernel's random source; an empty string, with the reason in `failure`,
// where that fails.
std::string new_token(std::string& failure);
// Every run of 32 hexadecimal digits in `text` (at most `most` of them), in
// lower case: the candidates for a token in a reply.
std::vector<std::string> tokens_in(std::string_view text, std::size_t most = 16);

// The confirmation request for `poster` about an article held for `list`:
// the whole mail, header and body, in which every byte that the poster
// wrote is shown escaped and cut, never in a header field.
std::string confirmation_request(const ScreenSettings& settings, std::string_view list,
                                 std::string_view poster, const PosterFields& fields,
                                 std::string_view token, std::string_view gateway_name);

// The held entries of `list` and `poster` (either empty: all), in order.
bool held_articles(Store::Transaction& transaction, std::string_view list,
                   std::string_view poster, std::vector<HeldArticle>& held,
                   std::string& failure);

// The state of a poster for a list.
enum class PosterState { kUnknown, kAllowed, kDenied };
bool poster_state(Store::Transaction& transaction, std::string_view list,
                  std::string_view poster, PosterState& state, std::string& failure);
// Sets it (kUnknown: neither), synced.
bool set_poster_state(Store& store, std::string_view list, std::string_view poster,
                      PosterState state, std::string& failure);

// The addresses in `table` ("allowed" or "denied") of `list` (empty: all),
// each as "LIST ADDRESS".
bool posters_in(Store::Transaction& transaction, std::string_view table, std::string_view list,
                std::vector<std::string>& posters, std::string& failure);

// What a token names.
struct TokenEntry {
  std::string list;
  std::string poster;
  long long expires = 0;
};
bool find_token(Store::Transaction& transaction, std::string_view token,
                std::optional<TokenEntry>& entry, std::string& failure);
// The token is used: it and the poster's pending request go, synced.
bool use_token(Store& store, std::string_view token, const TokenEntry& entry,
               std::string& failure);

// Marks `article` as being released (synced) before its hand-off, or, with
// `releasing` false, no longer so after a hand-off that failed.
bool set_releasing(Store& store, HeldArticle& article, bool releasing, std::string& failure);
// `article` is done with (mailed, filed): its entries and its file go.
bool forget_held(Store& store, const HeldArticle& article, std::string& failure);

// The held entries due at `now` (seconds) or earlier, the earliest first.
bool held_due(Store::Transaction& transaction, long long now, std::vector<HeldArticle>& held,
              std::string& failure);
// Moves `article`'s time to be looked at to `due`, synced.
bool reschedule_held(Store& store, HeldArticle& article, long long due, std::string& failure);

// Whether the hour of `now` lets one more article of `poster` through to
// `list` under `limit`: `why` says what it is past where it does not.
bool within_limit(Store::Transaction& transaction, const RateLimit& limit, std::string_view list,
                  std::string_view poster, long long now, std::string& why, std::string& failure);
// Counts one more article of `poster` to `list` in the hour of `now`.
bool count_mailed(Store::Transaction& write, std::string_view list, std::string_view poster,
                  long long now, std::string& failure);
// The start of the hour after that of `now`: when a limited article is
// looked at again.
long long next_hour(long long now);
// Drops the counts of the hours before that of `now`.
bool drop_old_counts(Store& store, long long now, std::string& failure);

// The run's `history` in grp2lst's journal folder (made where missing),
// opened as History::open opens it with `every_day`, where it is not open
// yet: its store() holds screening's state too, as a process opens a store
// once (a second environment of the file would let go of the first one's
// locks as it closed). Where that fails, `history` is left closed.
bool open_screen_history(const JournalSettings& journal, bool every_day, History& history,
                         std::string& failure);
