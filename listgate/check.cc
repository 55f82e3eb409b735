/*
 * Tells the writer of a gateway's configuration what becomes of each line. The gateway's own
 * loader reads the file with a Checker as its observer, which files each event under the line and
 * piece it concerns. NewsKeysChecker then reads the file again for the news server's keys and
 * passes its findings to the same Checker. Only after both does print_report() add what no event
 * told (lines without a key, cuts, bytes after an end mark) and print. A remark makes the exit
 * status 1; a warning does not.
 */
#include "listgate/check.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "frame/config_path.h"
#include "nntp/server_settings.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// One line of the file as the reader took it (a piece of a cut line is one
// of its own), and what became of it.
struct CheckedLine {
  std::size_t line = 0;
  // 0 for the start of a line, then one more for each cut; line and piece together identify an
  // entry.
  std::size_t piece = 0;
  std::string text;
  bool gave_entry = false;
  bool is_route = false;
  bool is_setting = false;
  // Counted from 0; the route with the highest index is tried first.
  std::size_t route_index = 0;
  std::vector<std::string> token_texts;  // a route's
  std::string verdict;               // what the gateway made of it
  std::vector<std::string> remarks;  // why it is not used as written
  std::vector<std::string> warnings;  // what it leaves open, used as written
};

// The edit distance of two keys, the case of A-Z left aside.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row of the edit distance table is enough: before its turn row[j] still holds the value for
  // one byte less of `a`, and `diagonal` keeps the one to its left, which has just been
  // overwritten. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      bool same = lower_ascii(a[i - 1]) == lower_ascii(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string white_space_name(char byte) {
  switch (byte) {
    case '\t': return "a tab";
    case '\r': return "a CR";
    case '\v': return "a vertical tab";
    case '\f': return "a form feed";
    // The cast keeps a byte above 127 from showing as a negative number.
    default: return "the byte " + std::to_string(static_cast<unsigned char>(byte));
  }
}

// Why an unknown key may have been meant as a known one.
std::string resemblance(std::string_view key, std::span<const std::string_view> known_keys) {
  // Tried for all keys before the spelling: a known key with a tab and its value run together is
  // many edits away from the key, so the distance would miss it.
  for (std::string_view known : known_keys) {
    if (key.size() > known.size() && equals_ignoring_ascii_case(key.substr(0, known.size()), known) &&
        is_white_space(key[known.size()])) {
      return " (" + std::string(known) + " and " + white_space_name(key[known.size()]) +
             ": only a space or '=' ends a key)";
    }
  }
  for (std::string_view known : known_keys) {
    // A key of up to four letters may differ by one edit, a longer one by two; more would make
    // short keys resemble almost anything. The first known key within reach is named, not the
    // nearest.
    if (distance(key, known) <= (known.size() > 4 ? 2 : 1)) {
      return " (did you mean " + std::string(known) + "?)";
    }
  }
  std::string names;
  for (std::string_view known : known_keys) {
    names += names.empty() ? "" : ", ";
    names += known;
  }
  return " (the keys are " + names + ")";
}

// Collects the events of one file. A line must be told by line_read() before any event names it,
// and print_report() comes last and once, since it adds remarks to the lines. The gateway is held
// by reference and must outlive the checker.
class Checker : public ConfigObserver {
 public:
  explicit Checker(const GatewayKind& gateway) : gateway_(gateway) {}

  void line_read(std::size_t line, std::size_t piece, std::string_view text,
                 bool gave_entry) override {
    CheckedLine& checked = lines_.emplace_back();
    checked.line = line;
    checked.piece = piece;
    checked.text = text;
    checked.gave_entry = gave_entry;
    // An index and not a pointer, because lines_ moves its elements as it grows.
    places_[{line, piece}] = lines_.size() - 1;
  }

  void end_mark(std::size_t line, std::size_t offset) override {
    end_mark_ = {line, offset};
  }

  void route_made(const ConfigEntry& entry, std::span<const std::string_view> tokens,
                  std::size_t index) override {
    CheckedLine& checked = at(entry);
    checked.is_route = true;
    checked.route_index = index;
    checked.token_texts.assign(tokens.begin(), tokens.end());
    // The count follows from the highest index, so it is complete only when all routes are told;
    // describe() therefore waits for the report.
    route_count_ = std::max(route_count_, index + 1);
  }

  void setting_made(const ConfigEntry& entry) override {
    CheckedLine& checked = at(entry);
    checked.is_setting = true;
    checked.verdict = "setting: " + shown(entry.key) + " '" + shown(entry.value) + "'";
  }

  void key_unknown(const ConfigEntry& entry,
                   std::span<const std::string_view> known_keys) override {
    at(entry).remarks.push_back("ignored: unknown key '" + shown(entry.key) + "'" +
                                resemblance(entry.key, known_keys));
  }

  void entry_flawed(const ConfigEntry& entry, EntryFlaw flaw,
                    std::span<const std::string_view> tokens) override {
    CheckedLine& checked = at(entry);
    switch (flaw) {
      case EntryFlaw::kValueUnknown:
        checked.remarks.push_back("ignored: " + shown(entry.key) + " takes only '" +
                                  std::string(tokens.front()) + "' (in any case); '" +
                                  shown(entry.value) + "' changes nothing");
        return;
      case EntryFlaw::kNameWithoutColon:
        // The route stays in use, but as a remark this still counts the line as not used as
        // written and makes the exit status 1.
        checked.remarks.push_back(
            "its header name '" + shown(tokens[1]) + "' has no colon: it matches only a line " +
            "that begins with '" + shown(tokens[1]) +
            "' and white space, like the envelope's 'From ', never a header line");
        return;
      case EntryFlaw::kRouteUnproven:
        // A warning and not a remark: the route works as written, so the exit status stays as it
        // is.
        checked.warnings.push_back(
            "warning: no proof that the list sent the message (RequireSecret, RequireSender or "
            "RequireSignature '" + shown(tokens[2]) + "' ...): anyone who knows the gateway's "
            "address can post as the list");
        return;
      case EntryFlaw::kProofUnrouted:
        checked.remarks.push_back("ignored: no route posts to '" + shown(tokens[0]) + "'");
        return;
    }
  }

  void entry_refused(const ConfigEntry& entry, std::string_view why) override {
    refuse(entry, why, "the gateway");
  }

  // A line that `program` will not run with.
  void refuse(const ConfigEntry& entry, std::string_view why, std::string_view program) {
    at(entry).remarks.push_back("refused: " + shown(why) + "; " + std::string(program) +
                                " will not run with this line");
    // Each program is kept once, however many lines it refuses, for the summary to name.
    if (std::find(refusing_.begin(), refusing_.end(), program) == refusing_.end()) {
      refusing_.push_back(program);
    }
  }

  void entry_overridden(const ConfigEntry& earlier, const ConfigEntry& later) override {
    CheckedLine& checked = at(earlier);
    // The wording depends on is_route, so an earlier route must have been told by route_made()
    // before it is overridden.
    checked.remarks.push_back(
        checked.is_route
            ? "never taken: the route of line " + std::to_string(later.line) +
                  " is tried before it and takes every line that it would"
            : "overridden: line " + std::to_string(later.line) + " sets it again, and counts");
  }

  // Prints the routes, the settings and every line that is not used as
  // written, or with `every_line` every line; then a summary. Gives the exit
  // status.
  int print_report(const std::string& path, bool every_line) {
    // These run before the first line is printed, as they add remarks and lines. The end mark
    // comes last of the three because it looks at whether its line has remarks already.
    add_keyless();
    add_cuts();
    add_rest_after_end_mark(path);
    std::size_t routes = 0;
    std::size_t settings = 0;
    std::size_t not_used = 0;
    std::size_t not_shown = 0;
    std::size_t warned = 0;
    for (CheckedLine& checked : lines_) {
      std::string what = describe(checked);
      // Lines are counted, not remarks: a line with three remarks adds one. A route with a remark
      // counts both here and among the routes.
      if (!checked.remarks.empty()) ++not_used;
      if (!checked.warnings.empty()) ++warned;
      if (checked.is_route) ++routes;
      if (checked.is_setting) ++settings;
      // What is left holds nothing for the gateway: a comment, white space,
      // what a byte 26 leaves unread of either.
      if (!every_line && !checked.is_route && !checked.is_setting && checked.remarks.empty()) {
        ++not_shown;
        continue;
      }
      print(path + ":" + std::to_string(checked.line) + ": ");
      if (checked.piece > 0) {
        // Piece 2 begins after twice kConfigPieceLength characters of the line.
        print("(after the cut at " + std::to_string(kConfigPieceLength * checked.piece) +
              " characters) ");
      }
      print(what + "\n");
    }
    print(path + ": " + std::to_string(routes) + (routes == 1 ? " route, " : " routes, ") +
          std::to_string(settings) + (settings == 1 ? " setting, " : " settings, ") +
          std::to_string(not_used) + (not_used == 1 ? " line" : " lines") +
          " not used as written" +
          (warned == 0 ? ""
                       : ", " + std::to_string(warned) + (warned == 1 ? " warning" : " warnings")) +
          refusing_words() +
          (not_shown == 0 ? ""
                          : "; " + std::to_string(not_shown) + " comment or empty " +
                                (not_shown == 1 ? "line" : "lines") + " (-v shows them)") +
          "\n");
    return not_used > 0 ? 1 : 0;
  }

 private:
  // Throws std::out_of_range for an entry whose line and piece line_read() never told.
  CheckedLine& at(const ConfigEntry& entry) { return lines_[places_.at({entry.line, entry.piece})]; }

  std::string describe(const CheckedLine& checked) const {
    std::string what;
    if (checked.is_route) {
      // Turns the index into the order of trial: of three routes, index 2 is tried first (3 - 2 =
      // 1) and index 0 third.
      what = "route, tried " + ordinal(route_count_ - checked.route_index) + " of " +
             std::to_string(route_count_) + ":";
      for (std::size_t i = 0; i < checked.token_texts.size(); ++i) {
        // token_names must hold a name for each token of a route.
        what += (i == 0 ? " " : ", ") + std::string(gateway_.token_names[i]) + " '" +
                shown(checked.token_texts[i]) + "'";
      }
    } else if (!checked.verdict.empty()) {
      what = checked.verdict;
    } else if (!checked.gave_entry) {
      what = keyless_kind(checked.text);
    }
    for (const std::string& remark : checked.remarks) {
      what += what.empty() ? remark : "; " + remark;
    }
    for (const std::string& warning : checked.warnings) {
      what += what.empty() ? warning : "; " + warning;
    }
    return what;
  }

  // Which programs refuse every message, where lines are refused.
  std::string refusing_words() const {
    if (refusing_.empty()) return "";
    std::string programs;
    for (std::string_view program : refusing_) {
      programs += (programs.empty() ? "" : " and ") + std::string(program);
    }
    return "; " + programs + (refusing_.size() == 1 ? " refuses" : " refuse") +
           " every message until the refused lines are mended";
  }

  // What a line without a key holds: nothing, a comment, or neither.
  static std::string keyless_kind(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_white_space(text[start])) ++start;
    if (start == text.size()) return "empty line";
    // The empty answer means text that is neither comment nor white space; add_keyless() goes by
    // it.
    return text[start] == ';' ? "comment line" : "";
  }

  // A line that holds neither a key nor only a comment or white space.
  void add_keyless() {
    for (CheckedLine& checked : lines_) {
      if (checked.gave_entry || !keyless_kind(checked.text).empty()) continue;
      checked.remarks.push_back("ignored: holds no key: '" + shown(checked.text, 60) + "'");
    }
  }

  // A line that the reader cut: its first piece says so.
  void add_cuts() {
    // Written as i + 1 < size so that an empty file does not wrap below zero. It relies on the
    // pieces of a line standing next to each other, in the order read.
    for (std::size_t i = 0; i + 1 < lines_.size(); ++i) {
      if (lines_[i].piece == 0 && lines_[i + 1].piece == 1) {
        // Put first, so that the cut is told before the remarks that may result from it.
        lines_[i].remarks.insert(lines_[i].remarks.begin(),
                                 "cut: longer than " + std::to_string(kConfigPieceLength) +
                                     " characters, and what follows is read as a line of its own");
      }
    }
  }

  // What the byte 26 leaves unread, taken from the file as it is.
  void add_rest_after_end_mark(const std::string& path) {
    if (!end_mark_) return;
    const std::size_t mark_line = end_mark_->first;
    const std::size_t offset = end_mark_->second;
    std::string rest;
    platform::File file = platform::open_regular_file(path);
    platform::InputStream input(std::move(file), platform::InputStream::Mode::kUntranslated);
    char buffer[4096];
    for (long count; (count = input.read(buffer, sizeof buffer)) > 0;) {
      rest.append(buffer, static_cast<std::size_t>(count));
    }
    // The mark itself goes too: with the mark at offset 10, the 11 bytes 0 to 10 are dropped.
    rest.erase(0, std::min(rest.size(), offset + 1));
    // Where the mark's line was cut, this finds its first piece.
    auto mark_entry = std::find_if(lines_.begin(), lines_.end(),
                                   [&](const CheckedLine& c) { return c.line == mark_line; });
    if (mark_entry == lines_.end()) {
      lines_.emplace_back().line = mark_line;
      // Adding a line may move the others and invalidates the iterator, so it is taken anew.
      mark_entry = lines_.end() - 1;
    }
    std::size_t end = rest.find('\n');
    // Without a line feed `end` is npos, and substr() takes all that is left.
    std::string_view on_mark_line = std::string_view(rest).substr(0, end);
    std::string remark = "a byte 26 ends the file here";
    // Decided once for everything unread: a single byte other than white space makes each later
    // line a remark, blank ones included.
    bool lost = rest.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
    if (!on_mark_line.empty()) remark += "; not read after it: '" + shown(on_mark_line, 60) + "'";
    if (lost) {
      mark_entry->remarks.push_back(remark);
    } else if (mark_entry->verdict.empty() && !mark_entry->is_route && mark_entry->remarks.empty()) {
      // With nothing lost the mark is only a verdict, which leaves the exit status alone, and it
      // never replaces what the line already says.
      mark_entry->verdict = remark;
    }
    std::size_t line = mark_line;
    while (end != std::string::npos) {
      std::size_t start = end + 1;
      // A line feed at the very end begins no further line: "x\nab\n" leaves one line after the
      // mark's, "ab".
      if (start == rest.size()) break;
      end = rest.find('\n', start);
      CheckedLine after;
      after.line = ++line;
      // On a last line without a line feed `end` is npos; the length is then huge and substr()
      // stops at the end of the text.
      std::string unread = "not read: after the byte 26 on line " + std::to_string(mark_line) +
                           ": '" + shown(std::string_view(rest).substr(start, end - start), 60) +
                           "'";
      // Only white space left unread loses nothing.
      if (lost) {
        after.remarks.push_back(std::move(unread));
      } else {
        after.verdict = std::move(unread);
      }
      // May move the lines, so mark_entry must not be used from here on.
      lines_.push_back(std::move(after));
    }
  }

  const GatewayKind& gateway_;
  std::vector<CheckedLine> lines_;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> places_;
  std::optional<std::pair<std::size_t, std::size_t>> end_mark_;
  std::size_t route_count_ = 0;
  // Views only: the text of each program's name must outlive the checker.
  std::vector<std::string_view> refusing_;  // the programs that will not run
};

// The news server's keys, which the gateways leave to the program that
// talks to the server (GatewayKind::news_program): read as that program
// reads them (nntp/server_settings.h), and told to the checker as the
// gateway's own entries are. The file's lines are told already.
class NewsKeysChecker : public ConfigObserver {
 public:
  NewsKeysChecker(Checker& checker, std::string_view program)
      : checker_(checker), program_(program) {}

  // Meant for one call per object, as the entries that earlier_ points to live in this function.
  void check(const std::string& path) {
    std::vector<ConfigEntry> entries;
    // Read without an observer, so that the lines are not told to the checker a second time.
    if (read_config(path, entries) != ConfigResult::kRead) return;
    ServerSettings server;
    // Refusals come back to entry_refused() below, which names the news program instead of the
    // gateway.
    ConfigRefusals refusals(this);
    NewsServerReader reader(server, refusals, this);
    const ConfigEntry* user = nullptr;
    for (const ConfigEntry& entry : entries) {
      if (entry.holds_nul || !reader.read(entry)) continue;
      // The last NewsUser line wins, and a mismatch is pinned to it.
      if (equals_ignoring_ascii_case(entry.key, "NewsUser")) user = &entry;
    }
    // Asked after the loop, since it takes all the entries to know whether the settings fit
    // together.
    if (std::string mismatch = reader.mismatch(); !mismatch.empty() && user != nullptr) {
      checker_.refuse(*user, mismatch, program_);
    }
  }

  void line_read(std::size_t, std::size_t, std::string_view, bool) override {}
  void end_mark(std::size_t, std::size_t) override {}
  void route_made(const ConfigEntry&, std::span<const std::string_view>, std::size_t) override {}
  void key_unknown(const ConfigEntry&, std::span<const std::string_view>) override {}
  void entry_flawed(const ConfigEntry&, EntryFlaw, std::span<const std::string_view>) override {}
  void entry_overridden(const ConfigEntry& earlier, const ConfigEntry& later) override {
    checker_.entry_overridden(earlier, later);
  }
  // Each key is one setting: a later entry of it overrides the one before.
  void setting_made(const ConfigEntry& entry) override {
    // operator[] gives a null pointer for a key not seen before. The news goes straight to the
    // checker, which writes the verdict.
    tell_setting(entry, earlier_[entry.key], &checker_);
  }
  void entry_refused(const ConfigEntry& entry, std::string_view why) override {
    checker_.refuse(entry, why, program_);
  }

 private:
  Checker& checker_;
  std::string_view program_;
  std::map<std::string, const ConfigEntry*> earlier_;  // by key
};

}  // namespace

// Gives 0 when every line is used as written, 1 when some line is not, and kExitUnreadable when
// the file cannot be read or the report cannot be written out.
int check_configuration(const GatewayKind& gateway, const std::string& path, bool every_line) {
  Checker checker(gateway);
  std::string reason;
  // Loading also fills the checker with the file's lines, which the news keys' check below needs
  // in place.
  if (gateway.load(path, &checker, reason) == SettingsLoad::kUnreadable) {
    report("%s", unreadable_configuration_line(path, reason).c_str());
    return kExitUnreadable;
  }
  NewsKeysChecker(checker, gateway.news_program).check(path);
  int status = checker.print_report(path, every_line);
  // Checked by the one who writes it, the configuration gets its compiled
  // routes there, as postmap makes a table: a gateway's runs may not write
  // beside it.
  gateway.compile(path, reason);
  // A report that did not get out whole must not pass for a result, so its failure outranks the
  // status.
  return finish_output() ? status : kExitUnreadable;
}
