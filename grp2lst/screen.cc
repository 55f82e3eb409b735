/*
 * Decides, for each mailing list an article is bound for, whether it passes, is held or is filed,
 * and keeps what those decisions rest on in a transactional store. Config entries are read into
 * ScreenSettings; screen_article then judges an article under a read transaction and opens a write
 * transaction only for holds and counts. A held article is an entry in the store, a second entry
 * ordered by due time, and a file in the held folder; the file is linked before the entries are
 * committed and removed after they are erased. Confirmation mail goes out after that commit, so
 * its token can already be found. The remaining functions list, reschedule, mark and forget held
 * articles, and look up and use up tokens.
 */
#include "grp2lst/screen.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "config/shared_settings.h"
#include "frame/filter.h"
#include "grp2lst/dmarc.h"
#include "header/field.h"
#include "header/marks.h"
#include "header/syntax.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/shared_file.h"
#include "text/text.h"

namespace {

// Keys and values by table: allowed and denied map "list poster" to the time it was set; held maps
// "list poster seq" to held_value's seven lines; held-by-time maps index_key to the held key;
// pending maps "list poster" to "token time"; tokens maps a token to list, poster and expiry, one
// a line; counter has the single key "held"; hourly maps "hour list" and "hour list poster" to a
// count.
constexpr std::string_view kAllowedTable = "allowed";
constexpr std::string_view kDeniedTable = "denied";
constexpr std::string_view kHeldTable = "held";
constexpr std::string_view kHeldByTimeTable = "held-by-time";
constexpr std::string_view kPendingTable = "pending";
constexpr std::string_view kTokensTable = "tokens";
constexpr std::string_view kCounterTable = "counter";
constexpr std::string_view kHourlyTable = "hourly";
constexpr long long kSecondsAnHour = 60 * 60;
constexpr int kMostPerHour = 1000000;
// Seven days, 10080 minutes.
constexpr int kMostDelayMinutes = 7 * 24 * 60;

constexpr long long kSecondsADay = 24 * 60 * 60;
constexpr std::size_t kTokenBytes = 16;  // 128 bits
// Twenty digits hold any positive long long, which has at most 19, so the byte order of these
// numbers is their numeric order. parse_held accepts a file name of exactly this length, so
// changing it makes entries already stored unreadable.
constexpr std::size_t kSeqDigits = 20;
// The width of a due time and of an hour at the start of a key. The scans cut keys at this width,
// so it can't change while a store holds keys of the old one.
constexpr std::size_t kTimeDigits = 12;

// The most bytes of a roster that is read; a longer one is refused.
constexpr std::size_t kLargestRoster = 8u << 20;

// Fills up with zeros on the left, so that keys sort as their numbers do: 42 with 12 digits gives
// "000000000042", which comes before "000000000100". A number that is longer already is given
// whole, not cut.
std::string padded(long long number, std::size_t digits) {
  std::string text = std::to_string(number);
  return std::string(digits > text.size() ? digits - text.size() : 0, '0') + text;
}

// Takes the text as a number only if all of it is one: "42" and "-5" are read, while "", "+5", "
// 42", "42x" and a value too large for long long give nothing. Callers thus tell a damaged value
// from a zero.
std::optional<long long> number_in(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The blank is the separator that parse_held splits at, so neither address may hold one. The
// poster is used as given and must already be in the form of screened_address, or the look-up
// misses.
std::string poster_key(std::string_view list, std::string_view poster) {
  return std::string(list) + " " + std::string(poster);
}

// The fields of a value, separated by LF.
std::vector<std::string_view> lines_of(std::string_view value) {
  // The fields are views into `value` and last no longer than its bytes do.
  std::vector<std::string_view> lines;
  // The bound is `<=` so that an empty last field counts: "a\n" gives "a", then `at` is 2, equal
  // to the size, and "" is added. An empty value gives one empty field. With `<`, a held entry
  // with an empty reason would have six lines and be refused.
  for (std::size_t at = 0; at <= value.size();) {
    std::size_t end = std::min(value.find('\n', at), value.size());
    lines.push_back(value.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Writes the seven lines in the order that parse_held reads them by position. A line feed inside a
// field would add a line and make the entry unreadable, which is why hold_for cuts the message ID
// at the first line break.
std::string held_value(const HeldArticle& article) {
  return article.file + "\n" + article.message_id + "\n" + std::to_string(article.held_at) + "\n" +
         (article.releasing ? "1" : "0") + "\n" + std::string(hold_kind_word(article.kind)) + "\n" +
         std::to_string(article.due) + "\n" + article.reason;
}

// Turns a stored word back into its kind by trying each kind's hold_kind_word. A new kind must be
// added to this list too, or its entries can be written but not read back.
std::optional<HoldKind> hold_kind_named(std::string_view word) {
  for (HoldKind kind : {HoldKind::kConfirm, HoldKind::kLimit, HoldKind::kDelay}) {
    if (hold_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

// The due time and the number have fixed widths, so they need no separator; the number keeps two
// articles due in the same second apart. The key depends on article.due: to erase an entry, `due`
// must still be the value it was stored with.
std::string index_key(const HeldArticle& article) {
  return padded(article.due, kTimeDigits) + article.seq;
}

// The hour of `now`, as the counts' keys begin.
std::string hour_of(long long now) { return padded(now / kSecondsAnHour, kTimeDigits); }

// The held entry at `key` from its value; nothing where it is none that
// screening wrote.
std::optional<HeldArticle> parse_held(std::string_view key, std::string_view value) {
  std::vector<std::string_view> parts;
  // Splits the key at its first two blanks; what follows the second is the third part. "l@x p@y
  // 007" gives "l@x", then "p@y", and in the same step "007". A key with fewer than two blanks
  // ends with fewer than three parts and is refused.
  for (std::size_t at = 0, blank; parts.size() < 2 && (blank = key.find(' ', at)) != key.npos;
       at = blank + 1) {
    parts.push_back(key.substr(at, blank - at));
    if (parts.size() == 2) parts.push_back(key.substr(blank + 1));
  }
  if (parts.size() != 3) return std::nullopt;
  std::vector<std::string_view> lines = lines_of(value);
  if (lines.size() != 7) return std::nullopt;
  std::optional<long long> held_at = number_in(lines[2]);
  std::optional<HoldKind> kind = hold_kind_named(lines[4]);
  std::optional<long long> due = number_in(lines[5]);
  // The file name must be exactly twenty digits, so a damaged entry can't name a path outside the
  // held folder when its file is later opened or removed.
  if (!held_at || !kind || !due || lines[0].size() != kSeqDigits ||
      lines[0].find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  HeldArticle article;
  article.key = key;
  article.list = parts[0];
  article.poster = parts[1];
  article.seq = parts[2];
  article.file = lines[0];
  article.message_id = lines[1];
  article.held_at = *held_at;
  article.releasing = lines[3] == "1";
  article.kind = *kind;
  article.due = *due;
  article.reason = lines[6];
  return article;
}

// Writes the entry and its due-time index in the caller's transaction, so that both appear
// together or not at all. The caller commits.
bool put_held(Store::Transaction& write, const HeldArticle& article, std::string& failure) {
  return write.put(kHeldTable, article.key, held_value(article), failure) &&
         write.put(kHeldByTimeTable, index_key(article), article.key, failure);
}

// The next number of the store's counter, in `write`.
bool next_seq(Store::Transaction& write, std::string& seq, std::string& failure) {
  // Counts on from the stored number: with "41" stored the next is 42, padded to twenty digits,
  // and "42" is put back. A missing or unreadable counter starts at 1. The step lasts only if
  // `write` is committed; after a run that didn't commit, the same number comes again, and its
  // file name may be taken.
  std::string_view value;
  long long last = 0;
  if (write.get(kCounterTable, "held", value, failure)) {
    // A get that gives false with `failure` still empty means that the key isn't there; with text
    // in `failure`, the store failed. The look-ups below rest on the same distinction.
    last = number_in(value).value_or(0);
  } else if (!failure.empty()) {
    return false;
  }
  seq = padded(last + 1, kSeqDigits);
  return write.put(kCounterTable, "held", std::to_string(last + 1), failure);
}

// Compares whole lines, trimmed and in lower case, with `poster`, which must be in lower case
// itself. An empty poster would equal a blank line; decide_confirmation deals with that case
// before it asks for members.
bool in_roster(std::string_view roster, std::string_view poster) {
  for (std::size_t at = 0; at < roster.size();) {
    std::size_t end = std::min(roster.find('\n', at), roster.size());
    if (screened_address(trimmed(roster.substr(at, end - at))) == poster) return true;
    at = end + 1;
  }
  return false;
}

// Whether a roster command for `list` names `poster`; false, with
// `failure`, where a command fails.
bool is_member(const ScreenSettings& settings, std::string_view list, std::string_view poster,
               const char* spool_name, bool& member, std::string& failure) {
  // Runs the list's commands in configured order and stops at the first roster that names the
  // poster. A command that fails or times out is an error and not a "no": otherwise a broken
  // roster would have members asked to confirm.
  member = false;
  std::vector<char> room;
  for (const std::string& command : settings.rosters_for(list)) {
    // Made once for the list's commands, and for none where it has none.
    if (room.empty()) room.resize(kLargestRoster + 1);
    platform::ScreeningOutcome outcome = platform::run_screening_command(
        command, spool_name, kDefaultFilterSeconds * 1000, room);
    if (outcome.timed_out || !outcome.outcome.succeeded()) {
      failure = "Couldn't read the roster of " + std::string(list) + ": " +
                screening_failure("Members command '" + command + "'", outcome,
                                  kDefaultFilterSeconds, "roster",
                                  {room.data(), outcome.output_size});
      return false;
    }
    // The buffer has one byte more than the limit, so an output of exactly 8388608 bytes is still
    // accepted and a longer one shows as larger. It is refused whole, since a cut roster could
    // lack the poster.
    if (outcome.output_size > kLargestRoster) {
      failure = "Couldn't read the roster of " + std::string(list) + " from '" + command +
                "': it is larger than " + std::to_string(kLargestRoster) + " bytes";
      return false;
    }
    if (in_roster({room.data(), outcome.output_size}, poster)) {
      member = true;
      return true;
    }
  }
  return true;
}

// Copies the spool file into held/ as `name`, synced. The folder is
// grp2lst's own; a link planted there is neither followed nor replaced.
// `taken` says that something already stood at `name`: a copy that a run
// linked there and then could not enter in the store (it was killed, or the
// system stopped, before its transaction ended), or what another hand put
// there. Nothing names it, and it is left as it is for the administrator.
bool keep_copy(const char* spool_name, const std::string& name, bool& taken,
               std::string& failure) {
  taken = false;
  std::string why;
  platform::Folder held = platform::Folder::open(std::string(kHeldFolder), true, why);
  if (!held.is_open()) {
    failure = "Couldn't open folder '" + std::string(kHeldFolder) + "': " + why;
    return false;
  }
  // Linking fails when the name exists, so nothing in the folder is overwritten. errno is read at
  // once, before other calls can change it, and tells hold_for whether another number is worth
  // trying.
  if (!held.link_from(spool_name, name)) {
    taken = errno == EEXIST;
    failure = "Couldn't link '" + std::string(spool_name) + "' to '" + held.path_of(name) +
              "': " + platform::last_error_text();
    return false;
  }
  platform::File copy = held.open_file(name, platform::SharedUse::kRead, why);
  // Both the file and the folder are synced, the one for the bytes and the other for the name.
  // This comes before the store's commit, so that a committed entry doesn't name a file that a
  // crash has lost.
  if (!copy.is_open() || !copy.sync() || !held.sync()) {
    failure = "Couldn't write '" + held.path_of(name) + "': " +
              (copy.is_open() ? platform::last_error_text() : why);
    // Takes the link away again, as no entry will name it and the caller hasn't yet noted it for
    // its undo.
    held.remove_file(name);
    return false;
  }
  return true;
}

// Sends the confirmation request through the delivery command; false,
// with `failure`, where it could not be handed on.
bool send_request(const std::string& command, std::string_view poster, const std::string& text,
                  std::string& failure) {
  std::string why;
  platform::Folder held = platform::Folder::open(std::string(kHeldFolder), true, why);
  const std::string name = "request.tmp";
  // Clears away a request file that a stopped run may have left under this fixed name.
  held.remove_file(name);
  platform::File file = held.is_open() ? held.open_file(name, platform::SharedUse::kCreate, why)
                                       : platform::File::failed(held.error());
  bool written = file.is_open() && file.write_all(text.data(), text.size());
  // close() stands first so that it is called even after a failed write; an error that shows up
  // only on closing counts as a failed write too.
  if (!file.close() || !written) {
    failure = "Couldn't write '" + held.path_of(name) + "': " + why;
    held.remove_file(name);
    return false;
  }
  platform::CommandReport report{"", {}};
  platform::File none;
  // The poster comes from an article's From and is quoted to stay one word for the shell. The
  // command is passed as it stands, so it can carry its own arguments. The request reaches it on
  // standard input.
  platform::CommandOutcome outcome = platform::run_shell_command(
      command + " " + shell_word(poster) + " < " + held.path_of(name), none, report);
  // Removed before the outcome is looked at, so that the file goes after a failure as well.
  held.remove_file(name);
  if (!outcome.succeeded()) {
    failure = "Couldn't send the confirmation request to " + std::string(poster) + ": command '" +
              command + "' " +
              (outcome.kind == platform::CommandOutcome::Kind::kExited
                   ? "failed with status " + std::to_string(outcome.value)
                   : std::string("did not run"));
    return false;
  }
  return true;
}

// Whether a request to `poster` for `list` is due now: none went in the
// last day.
bool request_due(Store::Transaction& transaction, const std::string& key, long long now,
                 bool& due, std::string& failure) {
  // The value is "token time". With a request sent at 1000, the next is due from 87400 on, not at
  // 87399. A missing entry or an unreadable time counts as due, so a damaged entry can't keep a
  // poster from being asked.
  std::string_view value;
  due = true;
  if (!transaction.get(kPendingTable, key, value, failure)) return failure.empty();
  std::size_t blank = value.find(' ');
  std::optional<long long> sent =
      blank == value.npos ? std::nullopt : number_in(value.substr(blank + 1));
  due = !sent || *sent + kSecondsADay <= now;
  return true;
}

}  // namespace

// Gives the caller's key names with screening's own added at the end, their order kept.
std::vector<std::string_view> with_screen_keys(std::vector<std::string_view> keys) {
  keys.insert(keys.end(), std::begin(kScreenKeyNames), std::end(kScreenKeyNames));
  return keys;
}

// These words are stored in held entries and read back by hold_kind_named. Changing one makes
// entries written with the old word unreadable, and the listings pass over those.
std::string_view hold_kind_word(HoldKind kind) {
  switch (kind) {
    case HoldKind::kConfirm:
      return "confirm";
    case HoldKind::kLimit:
      return "limit";
    case HoldKind::kDelay:
      return "delay";
  }
  return "confirm";
}

// The last matching line wins, not the most exact one: a line for '*' that follows one for the
// list replaces it, so general lines belong first. Both counts come from that one line and aren't
// merged. Gives nothing where no line matches.
std::optional<RateLimit> ScreenSettings::limit_for(std::string_view list) const {
  std::optional<RateLimit> found;
  for (const RateLimit& limit : limits) {
    if (limit.scope == kEveryRoute || limit.scope == list) found = limit;
  }
  return found;
}

// As with limits, the last matching line wins. 0 means no delay, and comes only from there being
// no match, as read_delay refuses a line with 0 minutes.
int ScreenSettings::delay_for(std::string_view list) const {
  int minutes = 0;
  for (const DelayRule& delay : delays) {
    if (delay.scope == kEveryRoute || delay.scope == list) minutes = delay.minutes;
  }
  return minutes;
}

bool ScreenSettings::screens_any(const std::vector<std::string>& lists) const {
  return std::any_of(lists.begin(), lists.end(),
                     [this](const std::string& list) { return screens(list); });
}

// True if confirmation, a limit or a delay applies. A limit line with 0 and 0 counts as well,
// since limit_for gives a value for it.
bool ScreenSettings::screens(std::string_view list) const {
  return confirms(list) || limit_for(list) || delay_for(list) > 0;
}

// The list's address is compared byte for byte, so its upper and lower case must be as in the
// 'Confirm' line.
bool ScreenSettings::confirms(std::string_view list) const {
  return std::any_of(confirm.begin(), confirm.end(), [&](const std::string& scope) {
    return scope == kEveryRoute || scope == list;
  });
}

// Unlike limits and delays, matching lines add up: those for '*' and those for the list are all
// given, in configured order, and is_member asks them one after another.
std::vector<std::string> ScreenSettings::rosters_for(std::string_view list) const {
  std::vector<std::string> commands;
  for (const RosterCommand& roster : members) {
    if (roster.scope == kEveryRoute || roster.scope == list) commands.push_back(roster.command);
  }
  return commands;
}

// Gives true when the key is one of screening's, even if its value was refused, and false to leave
// the entry to another reader. The case numbers are positions in kScreenKeyNames, so a key
// inserted or moved there shifts the cases here.
bool ScreenSettingsReader::read(const ConfigEntry& entry) {
  std::string_view value = entry.value;
  switch (find_key(kScreenKeyNames, entry.key)) {
    case 0: {
      if (value != kEveryRoute && !is_mail_address(value)) {
        refusals_.refuse(entry, single_quoted(value) + " is no list address ('*' names all)");
        return true;
      }
      settings_.confirm.emplace_back(value);
      // 'Confirm' lines add up, so tell_setting gets a fresh null pointer for each; the
      // single-valued settings below pass a member that is kept from one line to the next.
      // 'Members', 'Limit' and 'Delay' do as 'Confirm' does.
      const ConfigEntry* alone = nullptr;
      tell_setting(entry, alone, observer_);
      return true;
    }
    case 1:
      // The order matters: front() is asked only once is_mail_address has accepted the value, as
      // on an empty one it would be undefined.
      if (!is_mail_address(value) || value.front() == '-') {
        refusals_.refuse(entry, single_quoted(value) + " is not a mail address (local-part@domain)");
        return true;
      }
      settings_.confirm_address = value;
      tell_setting(entry, address_entry_, observer_);
      return true;
    case 2:
      read_count(entry, {1, 365, "days"}, settings_.confirm_days, days_entry_, refusals_,
                 observer_);
      return true;
    case 3: {
      std::size_t scope_end = std::min(value.find_first_of(" \t"), value.size());
      std::string_view scope = value.substr(0, scope_end);
      std::string_view command = trimmed(value.substr(scope_end));
      if (command.empty() || (scope != kEveryRoute && !is_mail_address(scope))) {
        refusals_.refuse(entry, "'Members' takes a list address ('*' for all) and a command");
        return true;
      }
      settings_.members.push_back({std::string(scope), std::string(command)});
      const ConfigEntry* alone = nullptr;
      tell_setting(entry, alone, observer_);
      return true;
    }
    case 4:
      read_limit(entry);
      return true;
    case 5:
      if (equals_ignoring_ascii_case(value, "hold") || equals_ignoring_ascii_case(value, "file")) {
        settings_.limit_files = equals_ignoring_ascii_case(value, "file");
        tell_setting(entry, action_entry_, observer_);
      } else {
        refusals_.refuse(entry, "'LimitAction' takes 'hold' or 'file'");
      }
      return true;
    case 6:
      read_delay(entry);
      return true;
    default:
      return false;
  }
}

namespace {

// Digits only, so signs are refused, and at most nine of them, so the number fits an int before it
// is compared with `most`. An empty word is refused by number_in. With a `most` of 1000000,
// "1000000" is taken and "1000001" is not.
std::optional<int> count_in(std::string_view word, int most) {
  if (word.find_first_not_of("0123456789") != std::string_view::npos || word.size() > 9) {
    return std::nullopt;
  }
  std::optional<long long> number = number_in(word);
  if (!number || *number > most) return std::nullopt;
  return static_cast<int>(*number);
}

bool is_scope(std::string_view word) { return word == kEveryRoute || is_mail_address(word); }

}  // namespace

void ScreenSettingsReader::read_limit(const ConfigEntry& entry) {
  // A list address is a route's token, as in the "List" line that routes to it.
  std::string_view words[3];
  const bool three = split_route_tokens(entry.value, words) == RouteTokens::kRead;
  // The counts stay empty unless exactly three words were read, and the check below asks for them
  // before it looks at words[0], so a word that wasn't read isn't judged.
  std::optional<int> poster = three ? count_in(words[1], kMostPerHour) : std::nullopt;
  std::optional<int> group = three ? count_in(words[2], kMostPerHour) : std::nullopt;
  if (!poster || !group || !is_scope(words[0])) {
    refusals_.refuse(entry, "'Limit' takes a list address ('*' for all) and two counts an hour, "
                            "a poster's and all of the list's (0 to " +
                                std::to_string(kMostPerHour) + ", 0: none)");
    return;
  }
  settings_.limits.push_back({std::string(words[0]), *poster, *group});
  const ConfigEntry* alone = nullptr;
  tell_setting(entry, alone, observer_);
}

void ScreenSettingsReader::read_delay(const ConfigEntry& entry) {
  std::string_view words[2];
  std::optional<int> minutes = split_route_tokens(entry.value, words) == RouteTokens::kRead
                                   ? count_in(words[1], kMostDelayMinutes)
                                   : std::nullopt;
  // Zero is refused here though a limit may be 0: a delay of 0 would do nothing but hide an
  // earlier matching line.
  if (!minutes || *minutes == 0 || !is_scope(words[0])) {
    refusals_.refuse(entry, "'Delay' takes a list address ('*' for all) and minutes (1 to " +
                                std::to_string(kMostDelayMinutes) + ")");
    return;
  }
  settings_.delays.push_back({std::string(words[0]), *minutes});
  const ConfigEntry* alone = nullptr;
  tell_setting(entry, alone, observer_);
}

// Checks what no single line can show, so it is of use only after the whole configuration is read,
// as the keys may come in any order. Gives the text of the first mismatch, or an empty string.
std::string ScreenSettingsReader::mismatch(const std::string& journal_folder) const {
  if (!settings_.on()) return {};
  if (!settings_.confirm.empty() && settings_.confirm_address.empty()) {
    return "'Confirm' needs 'ConfirmAddress', the address that the poster's reply goes to";
  }
  if (journal_folder.empty()) {
    return "'Confirm', 'Limit' and 'Delay' need 'Journal': the store of held articles lies in "
           "the journal's folder";
  }
  return {};
}

// Takes the header line by line, in order. `name` is empty for a line that is no field;
// `continues` marks a folded line, which belongs to the field before it. The first From, Subject
// and Date that leave any bytes are kept, and later ones are passed over.
void PosterFields::take(std::string_view line, std::optional<std::string_view> name,
                        bool continues) {
  if (!continues) {
    // Reset at each new field, or the folded lines of a field not wanted here would be added to
    // the last one that was.
    taking_ = nullptr;
    if (!name) return;
    std::string_view value = line.substr(std::min(name->size() + 1, line.size()));
    if (same_field_name(*name, "From") && from_.empty()) taking_ = &from_;
    if (same_field_name(*name, "Subject") && subject_.empty()) taking_ = &subject_;
    if (same_field_name(*name, "Date") && date_.empty()) taking_ = &date_;
    std::size_t colon = line.find(':');
    if (colon != line.npos) value = line.substr(colon + 1);
    // Asked for each field, not just the three kept, and on its first line alone. Once set, the
    // mark stays for the article.
    if (is_robot_mark(*name, value)) robot_ = true;
    if (taking_ == nullptr) return;
    line = value;
  }
  if (taking_ == nullptr) return;
  // The inner min keeps the subtraction from wrapping: a field that holds kLimit bytes already has
  // room 0, and the rest of it is dropped.
  std::size_t room = kLimit - std::min(kLimit, taking_->size());
  taking_->append(line.substr(0, room));
}

// The form for store keys and rosters, in lower case; address() keeps the case as written, for
// sending mail. Empty when From gives no usable address.
std::string PosterFields::poster() const { return screened_address(address()); }

std::string PosterFields::address() const {
  std::optional<FromParts> parts = parse_from(from_);
  if (!parts || !is_mail_address(parts->address)) return {};
  return std::string(parts->address);
}

std::string screened_address(std::string_view address) {
  std::string lower(address);
  for (char& byte : lower) byte = lower_ascii(byte);
  return lower;
}

// Gives 32 lower-case hex digits for the 16 random bytes, or an empty string with `failure` set.
// There is no weaker fallback: without random bytes no token is made.
std::string new_token(std::string& failure) {
  unsigned char bytes[kTokenBytes];
  if (!platform::random_bytes(bytes, failure)) return {};
  return lower_hex(bytes);
}

// Finds runs of hex digits that are exactly 32 long, in either case, and gives each once in lower
// case, at most `most` of them. These are candidates only; find_token tells which exist.
std::vector<std::string> tokens_in(std::string_view text, std::size_t most) {
  std::vector<std::string> found;
  auto hex = [](char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
  };
  for (std::size_t at = 0; at < text.size() && found.size() < most;) {
    if (!hex(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && hex(text[end])) ++end;
    // The length is that of the whole run, so a 40-digit hash yields nothing, nor does a token
    // with another hex digit right beside it. Text that puts a token in a mail must set it off
    // with some other character.
    if (end - at == 2 * kTokenBytes) {
      std::string token = screened_address(text.substr(at, end - at));
      if (std::find(found.begin(), found.end(), token) == found.end()) found.push_back(token);
    }
    at = end;
  }
  return found;
}

// Builds the whole mail, header and body, with bare line feeds. `poster` goes into To unescaped,
// so it must be a checked address, as PosterFields::address gives it. The token stands in the
// subject, the Message-ID and the body, each time between characters that aren't hex digits, so
// tokens_in finds it in whatever part a reply quotes.
std::string confirmation_request(const ScreenSettings& settings, std::string_view list,
                                 std::string_view poster, const PosterFields& fields,
                                 std::string_view token, std::string_view gateway_name) {
  // What the poster wrote goes into the body alone, escaped and cut: no
  // byte of it can begin a header field or a line of its own.
  auto unfolded = [](std::string_view value) {
    // Dropping the line breaks unfolds the value, as the blank that begins a folded line stays:
    // "Re: a", a line break and " b" become "Re: a b". A tab turns into a blank before shown()
    // could escape it.
    std::string flat;
    for (char byte : trimmed(value)) {
      if (byte == '\r' || byte == '\n') continue;
      flat += byte == '\t' ? ' ' : byte;
    }
    return shown(flat, 160);
  };
  platform::LocalTime now = platform::local_time_now();
  std::string text;
  text += "From: " + settings.confirm_address + "\n";
  text += "To: " + std::string(poster) + "\n";
  text += "Subject: Confirm your article to " + std::string(list) + " [" + std::string(token) +
          "]\n";
  text += "Date: " + now.date + "\n";
  text += "Message-ID: <confirm." + std::string(token) + "@" + std::string(gateway_name) + ">\n";
  // This field and the next mark the mail as a program's, so that auto-responders that heed them
  // don't answer it.
  text += "Auto-Submitted: auto-generated\n";
  text += "Precedence: bulk\n";
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: text/plain; charset=us-ascii\n";
  text += "Content-Transfer-Encoding: 7bit\n";
  // The trace belongs to the header, so it must be written before the empty line that ends it.
  write_trace([&](std::string_view piece) { text += piece; }, gateway_name,
              Direction::kNewsToMail);
  text += "\n";
  text += "An article from your address to the newsgroup gated to the mailing list\n";
  text += std::string(list) + " is held until you confirm that you sent it:\n\n";
  text += "  Subject: " + unfolded(fields.subject()) + "\n";
  text += "  Date: " + unfolded(fields.date()) + "\n\n";
  text += "To confirm, reply to this mail (to " + settings.confirm_address + ");\n";
  text += "only this token in the reply counts:\n\n  " + std::string(token) + "\n\n";
  text += "Once you confirm, your held articles go to the list, and your later\n";
  text += "ones go straight through. Unconfirmed, they are dropped after " +
          std::to_string(settings.confirm_days) + " days.\n";
  text += "If you did not write it, ignore this mail.\n";
  return text;
}

// Denied is looked up first, so it would win if a poster stood in both tables. In neither, the
// state is kUnknown and the result still true; false is left for a failing store.
bool poster_state(Store::Transaction& transaction, std::string_view list, std::string_view poster,
                  PosterState& state, std::string& failure) {
  std::string key = poster_key(list, poster);
  std::string_view value;
  state = PosterState::kUnknown;
  if (transaction.get(kDeniedTable, key, value, failure)) {
    state = PosterState::kDenied;
    return true;
  }
  if (!failure.empty()) return false;
  if (transaction.get(kAllowedTable, key, value, failure)) {
    state = PosterState::kAllowed;
    return true;
  }
  return failure.empty();
}

bool set_poster_state(Store& store, std::string_view list, std::string_view poster,
                      PosterState state, std::string& failure) {
  std::optional<Store::Transaction> write = store.write(failure);
  if (!write) return false;
  std::string key = poster_key(list, poster);
  std::string since = std::to_string(platform::seconds_now());
  // Erasing from both tables first keeps a poster in one at most, and makes kUnknown the way to
  // forget one: nothing is put back. It is all one transaction, so no reader sees the poster
  // between two states. Held articles and tokens aren't touched.
  bool done = write->erase(kAllowedTable, key, failure) && write->erase(kDeniedTable, key, failure);
  if (done && state == PosterState::kAllowed) done = write->put(kAllowedTable, key, since, failure);
  if (done && state == PosterState::kDenied) done = write->put(kDeniedTable, key, since, failure);
  return done && write->commit(Durability::kSynced, failure);
}

bool posters_in(Store::Transaction& transaction, std::string_view table, std::string_view list,
                std::vector<std::string>& posters, std::string& failure) {
  std::string prefix = list.empty() ? std::string() : std::string(list) + " ";
  // The scan ends at the first key past the prefix. Whole keys, "list poster", are added to what
  // `posters` already holds.
  return transaction.scan(table, prefix,
                          [&](std::string_view key, std::string_view) {
                            if (!key.starts_with(prefix)) return false;
                            posters.emplace_back(key);
                            return true;
                          },
                          failure);
}

bool held_articles(Store::Transaction& transaction, std::string_view list,
                   std::string_view poster, std::vector<HeldArticle>& held,
                   std::string& failure) {
  // With a list, the prefix narrows the scan to it, or to one poster of it. Without one the table
  // is read through, and a given poster is picked out by the test on each article below. An empty
  // list and poster give all held articles.
  std::string prefix = list.empty() ? std::string()
                       : poster.empty() ? std::string(list) + " "
                                        : poster_key(list, poster) + " ";
  return transaction.scan(kHeldTable, prefix,
                          [&](std::string_view key, std::string_view value) {
                            if (!key.starts_with(prefix)) return false;
                            // An entry that can't be parsed is passed over without an error, so
                            // one damaged entry doesn't hide the others.
                            std::optional<HeldArticle> article = parse_held(key, value);
                            if (article && (poster.empty() || article->poster == poster)) {
                              held.push_back(std::move(*article));
                            }
                            return true;
                          },
                          failure);
}

bool held_due(Store::Transaction& transaction, long long now, std::vector<HeldArticle>& held,
              std::string& failure) {
  // The index sorts by due time, so the scan can stop at the first later one. An article due
  // exactly `now` is included, and so are those already marked as releasing.
  std::string last = padded(now, kTimeDigits);
  std::vector<std::string> keys;
  if (!transaction.scan(kHeldByTimeTable, "",
                        [&](std::string_view key, std::string_view value) {
                          if (key.substr(0, kTimeDigits) > last) return false;
                          keys.emplace_back(value);
                          return true;
                        },
                        failure)) {
    return false;
  }
  for (const std::string& key : keys) {
    std::string_view value;
    // An index entry without its held entry is passed over; only a store that fails ends the
    // search.
    if (!transaction.get(kHeldTable, key, value, failure)) {
      if (!failure.empty()) return false;
      continue;
    }
    if (std::optional<HeldArticle> article = parse_held(key, value)) {
      held.push_back(std::move(*article));
    }
  }
  return true;
}

bool reschedule_held(Store& store, HeldArticle& article, long long due, std::string& failure) {
  std::optional<Store::Transaction> write = store.write(failure);
  // The old index entry must go before `due` changes, as its key is made from it. Otherwise it
  // would stay behind, and held_due would go on giving the article at its old time.
  if (!write || !write->erase(kHeldByTimeTable, index_key(article), failure)) return false;
  article.due = due;
  return put_held(*write, article, failure) && write->commit(Durability::kSynced, failure);
}

// Gives false only when the store fails; an article over its limit gives true with the reason in
// `why`, which is otherwise empty. The hour is the clock's and not the last sixty minutes, so the
// counts start anew at each full hour.
bool within_limit(Store::Transaction& transaction, const RateLimit& limit, std::string_view list,
                  std::string_view poster, long long now, std::string& why,
                  std::string& failure) {
  auto count = [&](const std::string& key, int& counted) {
    std::string_view value;
    counted = 0;
    if (transaction.get(kHourlyTable, key, value, failure)) {
      counted = static_cast<int>(number_in(value).value_or(0));
      return true;
    }
    return failure.empty();
  };
  const std::string hour = hour_of(now);
  int of_poster = 0;
  int of_group = 0;
  // Both keys begin with the hour and must be built as count_mailed builds them. Articles without
  // a usable address have an empty poster and so share one count.
  if (!count(hour + " " + std::string(list), of_group) ||
      !count(hour + " " + poster_key(list, poster), of_poster)) {
    return false;
  }
  why.clear();
  // The counts are those before this article: with a limit of 3, one that finds 2 passes and one
  // that finds 3 doesn't. 0 means no limit. The poster's own limit is looked at first and gives
  // the reason when both are reached.
  if (limit.poster_per_hour > 0 && of_poster >= limit.poster_per_hour) {
    why = std::string(poster) + " has had " + std::to_string(of_poster) + " articles mailed to " +
          std::string(list) + " this hour, its limit";
  } else if (limit.group_per_hour > 0 && of_group >= limit.group_per_hour) {
    why = std::string(list) + " has had " + std::to_string(of_group) +
          " articles mailed this hour, its limit";
  }
  return true;
}

// Adds one to the list's count and one to the poster's for this hour. Reading and writing lie in
// the caller's write transaction, so no other writer's count can come in between and be lost. A
// missing or unreadable count starts at 0.
bool count_mailed(Store::Transaction& write, std::string_view list, std::string_view poster,
                  long long now, std::string& failure) {
  const std::string hour = hour_of(now);
  for (const std::string& key : {hour + " " + std::string(list), hour + " " + poster_key(list, poster)}) {
    std::string_view value;
    long long counted = 0;
    if (write.get(kHourlyTable, key, value, failure)) {
      counted = number_in(value).value_or(0);
    } else if (!failure.empty()) {
      return false;
    }
    if (!write.put(kHourlyTable, key, std::to_string(counted + 1), failure)) return false;
  }
  return true;
}

// The start of the following hour, which is later than `now` even on the full hour: 7199 gives
// 7200, and 7200 gives 10800.
long long next_hour(long long now) { return (now / kSecondsAnHour + 1) * kSecondsAnHour; }

bool drop_old_counts(Store& store, long long now, std::string& failure) {
  const std::string hour = hour_of(now);
  std::vector<std::string> old;
  std::optional<Store::Transaction> write = store.write(failure);
  if (!write || !write->scan(kHourlyTable, "",
                             [&](std::string_view key, std::string_view) {
                               // Keys begin with the hour and sort by it, so the first key of this
                               // hour or a later one ends the scan. The old keys are gathered
                               // first and erased once the scan is over.
                               if (key.substr(0, kTimeDigits) >= hour) return false;
                               old.emplace_back(key);
                               return true;
                             },
                             failure)) {
    return false;
  }
  for (const std::string& key : old) {
    if (!write->erase(kHourlyTable, key, failure)) return false;
  }
  // Lazy is enough: if a crash undoes this, the old counts are no longer looked at and go the next
  // time.
  return write->commit(Durability::kLazy, failure);
}

// An unknown token and an unreadable entry both give true with `entry` empty. The expiry is handed
// on without being compared with the clock, so that check is the caller's.
bool find_token(Store::Transaction& transaction, std::string_view token,
                std::optional<TokenEntry>& entry, std::string& failure) {
  entry.reset();
  std::string_view value;
  if (!transaction.get(kTokensTable, token, value, failure)) return failure.empty();
  std::vector<std::string_view> lines = lines_of(value);
  std::optional<long long> expires = lines.size() == 3 ? number_in(lines[2]) : std::nullopt;
  if (!expires) return true;
  entry = TokenEntry{std::string(lines[0]), std::string(lines[1]), *expires};
  return true;
}

// Erases the token, so that it counts once, and the pending mark with it, so that a new request
// could go out without the day's wait. It neither allows the poster nor releases articles; those
// are steps of their own.
bool use_token(Store& store, std::string_view token, const TokenEntry& entry,
               std::string& failure) {
  std::optional<Store::Transaction> write = store.write(failure);
  return write && write->erase(kTokensTable, token, failure) &&
         write->erase(kPendingTable, poster_key(entry.list, entry.poster), failure) &&
         write->commit(Durability::kSynced, failure);
}

// The due time doesn't change, so the index entry stays right and only the held entry is written.
// The commit is synced, so a run after a crash can see that a release had begun.
bool set_releasing(Store& store, HeldArticle& article, bool releasing, std::string& failure) {
  article.releasing = releasing;
  std::optional<Store::Transaction> write = store.write(failure);
  return write && write->put(kHeldTable, article.key, held_value(article), failure) &&
         write->commit(Durability::kSynced, failure);
}

bool forget_held(Store& store, const HeldArticle& article, std::string& failure) {
  std::optional<Store::Transaction> write = store.write(failure);
  // The entries go first and the file after the commit. A crash between the two leaves a file that
  // nothing names, which hold_for steps over; the other order could leave an entry whose article
  // is gone. A file that can't be removed isn't reported.
  if (!write || !write->erase(kHeldTable, article.key, failure) ||
      !write->erase(kHeldByTimeTable, index_key(article), failure) ||
      !write->commit(Durability::kSynced, failure)) {
    return false;
  }
  std::string why;
  platform::Folder held = platform::Folder::open(std::string(kHeldFolder), false, why);
  if (held.is_open()) held.remove_file(article.file);
  return true;
}

bool open_screen_history(const JournalSettings& journal, bool every_day, History& history,
                         std::string& failure) {
  // Calling again with an open history costs nothing, so callers can ask for it wherever they need
  // it.
  if (history.is_open()) return true;
  if (!platform::make_directory(journal.folder)) {
    failure = "Couldn't make folder '" + journal.folder + "': " + platform::last_error_text();
    return false;
  }
  if (history.open(journal.folder, every_day, journal.days, failure)) return true;
  // Its store may be open, but not brought up to the journal.
  history = History();
  return false;
}

namespace {

// Whether `poster` may post to `list` without confirming; `verdict` is
// made a hold or a filing where not.
bool decide_confirmation(const ScreenSettings& settings, const ScreenRequest& request,
                         Store::Transaction& read, std::string_view list,
                         const std::string& poster, long long now, ListVerdict& verdict,
                         std::string& failure) {
  // For this kind `due` is the end of the wait for a confirmation: with confirm_days at 7 it lies
  // 604800 seconds from now. For the limit and delay kinds it is when the article may go on.
  auto hold = [&](std::string reason) {
    verdict.kind = ListVerdict::Kind::kHold;
    verdict.hold = HoldKind::kConfirm;
    verdict.outcome = kOutcomeHeld;
    verdict.due = now + settings.confirm_days * kSecondsADay;
    verdict.reason = std::move(reason);
  };
  if (poster.empty()) {
    hold("held for " + std::string(list) +
         ": its From holds no address that a request could go to");
    return true;
  }
  PosterState state = PosterState::kUnknown;
  if (!poster_state(read, list, poster, state, failure)) return false;
  // Leaves the verdict as it came, a pass, so that decide goes on to the limit and the delay.
  if (state == PosterState::kAllowed) return true;
  if (state == PosterState::kDenied) {
    verdict.kind = ListVerdict::Kind::kFile;
    verdict.outcome = kOutcomeDenied;
    verdict.reason = "denied: " + poster + " may not post to " + std::string(list);
    return true;
  }
  bool member = false;
  // Asked last, since it runs outside commands, and only for a poster that the store doesn't know.
  // A member isn't entered as allowed, so the rosters are run again for its next article, and
  // leaving a roster takes effect at once.
  if (!is_member(settings, list, poster, request.spool_name, member, failure)) return false;
  if (!member) {
    hold("held for " + std::string(list) + ": " + poster +
         " is not yet allowed to post there; a confirmation is asked of it");
  }
  return true;
}

// Decides for one list: confirmation first, then the hour's limit, then the
// delay. `counts` is set where the article counts in the hour's limit.
bool decide(const ScreenSettings& settings, const ScreenRequest& request,
            Store::Transaction& read, std::string_view list, const std::string& poster,
            long long now, ListVerdict& verdict, bool& counts, std::string& failure) {
  verdict.list = list;
  counts = false;
  if (settings.confirms(list) &&
      !decide_confirmation(settings, request, read, list, poster, now, verdict, failure)) {
    return false;
  }
  // An article held or filed already isn't measured against the limit, and isn't counted in it.
  if (verdict.kind != ListVerdict::Kind::kPass) return true;
  if (std::optional<RateLimit> limit = settings.limit_for(list)) {
    std::string why;
    if (!within_limit(read, *limit, list, poster, now, why, failure)) return false;
    if (!why.empty()) {
      verdict.outcome = kOutcomeLimited;
      // One setting for all lists: over the limit, an article is either filed or held to the start
      // of the next hour. Either way the delay isn't looked at.
      if (settings.limit_files) {
        verdict.kind = ListVerdict::Kind::kFile;
        verdict.reason = "limited: " + why;
      } else {
        verdict.kind = ListVerdict::Kind::kHold;
        verdict.hold = HoldKind::kLimit;
        verdict.due = next_hour(now);
        verdict.reason = "limited: " + why + "; held until the hour allows it";
      }
      return true;
    }
    // Set before the delay is looked at, so a delayed article counts in the hour in which it is
    // screened, not in the one in which it is mailed.
    counts = true;
  }
  if (int minutes = settings.delay_for(list); minutes > 0) {
    verdict.kind = ListVerdict::Kind::kHold;
    verdict.hold = HoldKind::kDelay;
    verdict.outcome = kOutcomeDelayed;
    // The LL makes the product a long long; 30 minutes give now + 1800.
    verdict.due = now + minutes * 60LL;
    verdict.reason = "delayed: mailed once it has stood " + std::to_string(minutes) +
                     " minutes on the news server and is still there";
  }
  return true;
}

// A confirmation request to make: its list and token.
struct DueRequest {
  std::string list, token;
};

// Holds the article for `verdict`'s list in `write`: its copy in held/ (in
// `copies`) and its entry; and the confirmation request where one is due.
bool hold_for(const ScreenSettings& settings, const ScreenRequest& request,
              Store::Transaction& write, const ListVerdict& verdict, const std::string& poster,
              long long now, std::vector<std::string>& copies, std::vector<DueRequest>& requests,
              std::string& failure) {
  HeldArticle article;
  // A name that stands in held/ already is passed over for the next, so
  // that a copy left behind by a run that stopped half-way does not keep
  // every later article back; a few such names in a row, and the article is
  // kept.
  constexpr int kNamesTried = 16;
  for (int tried = 1;; ++tried) {
    if (!next_seq(write, article.seq, failure)) return false;
    bool taken = false;
    if (keep_copy(request.spool_name, article.seq, taken, failure)) break;
    // Only a taken name is worth another number; any other failure, or the sixteenth taken name,
    // ends the hold with keep_copy's message. Each round moves the counter on within `write`, so
    // the next try has a new name.
    if (!taken || tried == kNamesTried) return false;
    failure.clear();
  }
  article.list = verdict.list;
  // Stands in for a missing address, so that these articles can be asked for by poster:
  // held_articles takes an empty poster to mean no filter.
  article.poster = poster.empty() ? std::string("<>") : poster;
  article.key = poster_key(article.list, article.poster) + " " + article.seq;
  article.file = article.seq;
  // As its poster wrote it (a logged value: one line, bounded): whoever
  // shows it escapes it, once.
  article.message_id = request.message_id.substr(0, request.message_id.find_first_of("\r\n"));
  article.held_at = now;
  article.kind = verdict.hold;
  article.due = verdict.due;
  article.reason = verdict.reason;
  // Noted as soon as the file exists, so that screen_article can remove it if a later step, or a
  // later list, fails.
  copies.push_back(article.file);
  if (!put_held(write, article, failure)) return false;
  // No request goes where there is no address to send it to, or to a program, whose answer could
  // start a mail loop. The article is held all the same.
  const bool requestable = !poster.empty() && !request.fields->robot();
  if (verdict.hold != HoldKind::kConfirm || !requestable) return true;
  bool due = false;
  const std::string key = poster_key(verdict.list, poster);
  if (!request_due(write, key, now, due, failure)) return false;
  // An article that follows within a day is held without another mail; the token already sent
  // stands for the poster and the list, not for one article.
  if (!due) return true;
  std::string why;
  std::string token = new_token(why);
  if (token.empty()) {
    failure = "Couldn't make a confirmation token: " + why;
    return false;
  }
  std::string expires = std::to_string(now + settings.confirm_days * kSecondsADay);
  // Pending limits how often the poster is asked, and the tokens entry is what a reply is looked
  // up by. The token expires at the same time as this article's hold. A token sent earlier to the
  // same poster isn't erased and can still be found.
  if (!write.put(kPendingTable, key, token + " " + std::to_string(now), failure) ||
      !write.put(kTokensTable, token, verdict.list + "\n" + poster + "\n" + expires, failure)) {
    return false;
  }
  requests.push_back({verdict.list, token});
  return true;
}

}  // namespace

// On success `verdicts` holds one verdict for each list, in the order of `lists`, or none when the
// filters refuse the article. False, with `failure`, means that nothing was committed. Once the
// holds are committed the result is true: trouble with a confirmation mail goes into `remark`.
bool screen_article(const ScreenSettings& settings, const ScreenRequest& request, Store& store,
                    const std::vector<std::string>& lists, std::vector<ListVerdict>& verdicts,
                    std::string& remark, std::string& failure) {
  verdicts.clear();
  // Read first: an article that passes (an allowed poster's, the most
  // common) costs a read transaction and its look-ups.
  const std::string poster = request.fields->poster();
  const long long now = platform::seconds_now();
  std::vector<std::string> counted;  // the lists whose hour counts the article
  {
    // The block ends the read transaction before a write transaction is opened. Roster commands
    // run within it, so it can last as long as they do.
    std::optional<Store::Transaction> read = store.read(failure);
    if (!read) return false;
    for (const std::string& list : lists) {
      ListVerdict verdict;
      bool counts = false;
      if (!decide(settings, request, *read, list, poster, now, verdict, counts, failure)) {
        return false;
      }
      if (counts) counted.push_back(list);
      verdicts.push_back(std::move(verdict));
    }
  }
  const bool holds = std::any_of(verdicts.begin(), verdicts.end(), [](const ListVerdict& verdict) {
    return verdict.kind == ListVerdict::Kind::kHold;
  });
  // With nothing to hold or count the store isn't written. Verdicts to file an article leave here
  // too, for the caller to act on.
  if (!holds && counted.empty()) return true;
  // The filters are asked only when there is a hold, as otherwise the hand-off runs them anyway.
  // An article they refuse thus takes no place in held/, counts in no limit and sends its poster
  // no mail. Without a passes_filters the article is taken to pass.
  if (holds && request.passes_filters && !request.passes_filters()) {
    // The hand-off runs the filters again, and files or keeps it.
    verdicts.clear();
    return true;
  }
  // The copies, their entries, the counts and the requests due, in one
  // transaction; a request is sent once its token counts.
  std::optional<Store::Transaction> write = store.write(failure);
  if (!write) return false;
  std::vector<std::string> copies;
  std::vector<DueRequest> requests;
  // Removes the files linked so far when the transaction won't be committed, as no entry would
  // name them. It gives false so that a failing step can return it directly, with `failure` left
  // as that step set it.
  auto undo = [&]() {
    std::string why;
    platform::Folder held = platform::Folder::open(std::string(kHeldFolder), false, why);
    for (const std::string& copy : copies) held.remove_file(copy);
    return false;
  };
  for (const std::string& list : counted) {
    // A plain return is enough here: no file has been linked yet.
    if (!count_mailed(*write, list, poster, now, failure)) return false;
  }
  for (const ListVerdict& verdict : verdicts) {
    if (verdict.kind != ListVerdict::Kind::kHold) continue;
    if (!hold_for(settings, request, *write, verdict, poster, now, copies, requests, failure)) {
      return undo();
    }
  }
  // A count alone only paces the list: a crash may lose it.
  if (!write->commit(holds ? Durability::kSynced : Durability::kLazy, failure)) return undo();
  // The store's one writer is free again, for a request's undoing and for
  // the run's journal record.
  write.reset();
  // The address as the poster wrote it, for the mail; the store's keys go on using `poster`, in
  // lower case.
  const std::string mailbox = request.fields->address();
  for (const DueRequest& each : requests) {
    std::string text = confirmation_request(settings, each.list, mailbox, *request.fields,
                                            each.token, request.gateway_name);
    std::string unsent;
    if (send_request(request.handoff_command, mailbox, text, unsent)) {
      remark += (remark.empty() ? "" : "; ") + ("confirmation requested of " + mailbox);
      continue;
    }
    // Not sent: the poster's next article asks again, not a day later.
    std::string ignored;
    std::optional<Store::Transaction> undo_request = store.write(ignored);
    // Without the pending entry, request_due finds nothing and gives due. The token goes too, as
    // nobody received it. If this fails the article is still held, and the poster is asked again
    // after a day.
    if (undo_request && undo_request->erase(kPendingTable, poster_key(each.list, poster), ignored) &&
        undo_request->erase(kTokensTable, each.token, ignored)) {
      undo_request->commit(Durability::kLazy, ignored);
    }
    remark += (remark.empty() ? "" : "; ") + unsent;
  }
  const bool confirming = std::any_of(verdicts.begin(), verdicts.end(), [](const ListVerdict& v) {
    return v.kind == ListVerdict::Kind::kHold && v.hold == HoldKind::kConfirm;
  });
  // The same condition under which hold_for makes no request; the two must be changed together, or
  // the remark no longer fits what was done.
  if (confirming && (poster.empty() || request.fields->robot())) {
    remark += (remark.empty() ? "" : "; ") +
              std::string("no confirmation request: a null sender or a program's mail");
  }
  return true;
}
