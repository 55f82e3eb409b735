#include "listgate/status.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "listgate/report.h"
#include "lst2grp/gathering.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/shared_file.h"
#include "records/history.h"
#include "records/journal.h"
#include "records/store.h"
#include "text/text.h"

namespace {

// An outcome in words: the journal's word, but for a posting that the news
// server had already.
std::string outcome_words(std::string_view outcome) {
  return outcome == "duplicate" ? "already there" : std::string(outcome);
}

// How a summary counts a line: the outcome, and for a filed message why.
std::string summary_key(const JournalLine& line) {
  std::string outcome(line.value("outcome"));
  if (outcome == "filed") {
    std::string_view reason = line.value("reason");
    return "filed (" + std::string(reason.empty() ? "no reason" : reason) + ")";
  }
  return outcome_words(outcome);
}

bool is_handed_on(std::string_view outcome) {
  return outcome == "posted" || outcome == "duplicate" || outcome == "mailed" ||
         outcome == "too-late" || outcome == "confirmed";
}
// How a line moves the count of articles that screening holds: up for one
// held, down for one released or filed from there.
int held_change(std::string_view outcome) {
  if (outcome == "held") return 1;
  if (outcome == "confirmed" || outcome == "unconfirmed" || outcome == "denied") return -1;
  return 0;
}
bool is_trouble(std::string_view outcome) {
  return outcome == "filed" || outcome == "loop" || outcome == "robot" || outcome == "too-late" ||
         outcome == "failed";
}

// How long past its time an article of lst2grp's may still wait for its
// run's later turn before it counts as left: its run is gone, and the next
// run posts it.
constexpr long long kOverdueSeconds = 60;

constexpr std::string_view kTroubleWords =
    "filed, looping, from robots, too late, failed or waiting past their time";

// What show_message() says of one of a message's journal lines, before it
// is escaped for the terminal.
std::string message_line(const JournalPlace& place, const JournalLine& line) {
  std::string said = place.gateway + " " + std::string(line.value("time")) + " " +
                     outcome_words(line.value("outcome"));
  for (const char* key : {"newsgroup", "address", "status"}) {
    std::string_view value = line.value(key);
    if (value.empty()) continue;
    said += ' ';
    said += key;
    said += '=';
    said += value;
  }
  std::string_view filed = line.value("filed");
  if (!filed.empty()) {
    // A relative file lies in the gateway's directory, where the journal's
    // own folder lies.
    std::string directory =
        filed.starts_with('/') ? "" : place.folder.substr(0, place.folder.find_last_of('/') + 1);
    said += "; filed as " + directory + std::string(filed);
  }
  std::string_view reason = line.value("reason");
  std::string_view error = line.value("error");
  if (!error.empty()) said += "; " + std::string(error);
  else if (!reason.empty()) said += "; " + std::string(reason);
  return said;
}

// A journal that cannot be read: one line, and the status that says that
// nothing could be told, where a monitoring plugin's UNKNOWN with --check.
int unreadable(const StatusRequest& request, const std::string& failure) {
  if (!request.check) {
    report("%s", failure.c_str());
    return kExitUnreadable;
  }
  print("LISTGATE UNKNOWN - " + escaped_for_line(failure, kLineSeparators) + "\n");
  return kExitCheckUnknown;
}

// The journal's line that `recorded` tells of, read from its day file into
// `text`; where the file no longer holds it (a crash took the end of a
// line that was not synced), the line that the record itself makes.
void recorded_line(const JournalPlace& place, std::string_view message_id,
                   const HistoryLine& recorded, std::string& text) {
  text.clear();
  if (recorded.length > 0 && recorded.length <= kLongestJournalLine) {
    std::string why;
    platform::File day = platform::open_shared_file(place.folder + "/" + recorded.day,
                                                    platform::SharedUse::kRead, why);
    text.resize(recorded.length);
    long count = day.is_open() ? day.read_at(text.data(), text.size(), recorded.offset) : -1;
    text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (text.ends_with('\n')) text.pop_back();
    if (JournalLine{text}.value("message-id") == message_id) return;
  }
  text = "time=" + std::string(platform::utc_time(recorded.seconds).text) +
         " outcome=" + std::string(recorded.outcome) + " message-id=" + std::string(message_id);
}

// Prints the lines of the message that the journal's text days at `place`
// hold.
bool scan_place(const JournalPlace& place, std::string_view message_id, bool& found,
                std::string& failure) {
  return scan_journal(place.folder, 0, [&](const JournalLine& line) {
    if (line.value("message-id") != message_id) return;
    found = true;
    print(escaped_for_line(message_line(place, line), kLineSeparators) + "\n");
  }, failure);
}

// Prints the lines of the message that `store` records of the journal at
// `place`.
bool show_recorded(const Store& store, const JournalPlace& place, std::string_view message_id,
                   bool& found, std::string& failure) {
  auto txn = store.read(failure);
  if (!txn) return false;
  std::string text;
  return history_lines(*txn, message_id, [&](const HistoryLine& recorded) {
    recorded_line(place, message_id, recorded, text);
    found = true;
    print(escaped_for_line(message_line(place, JournalLine{text}), kLineSeparators) + "\n");
  }, failure);
}

// A journal that show_message() looks in, for each form of the Message-ID
// in turn: read from its store, brought up to the text days first as a
// run's is (History::open, every day read): lst2grp's runs keep none, and a
// grp2lst run killed between its line and its record leaves the store
// behind until the next run. That is done once, when it is first asked.
// Where it cannot be (a user who may not write there, a read-only file
// system, a folder with no store and no journal yet), the text days answer,
// as they do for a journal that no gateway has run with since the store
// came, so that the answer is whole either way.
class JournalLookup {
 public:
  explicit JournalLookup(const JournalPlace& place) : place_(place) {}

  // Prints the lines of the message `message_id`. False, with `failure`,
  // where neither the store nor the text days can be read.
  bool show(std::string_view message_id, bool& found, std::string& failure) {
    if (!brought_up_) {
      std::string unkept;
      brought_up_ = history_.open(place_.folder, true, JournalSettings{}.days, unkept);
    }
    if (!*brought_up_) return scan_place(place_, message_id, found, failure);
    return show_recorded(history_.store(), place_, message_id, found, failure);
  }

 private:
  const JournalPlace& place_;
  History history_;
  std::optional<bool> brought_up_;  // nothing until it is first asked
};

int show_message(const StatusRequest& request) {
  bool found = false;
  // The journal keeps a Message-ID escaped (a blank, a backslash, a control
  // byte as \xHH): the argument is looked up as its poster wrote it, so
  // escaped by the same rule, and only where that finds nothing as given,
  // the form that the journal's lines show. A poster's ID that is written
  // as another's escaped form is the one found: one message's lines, never
  // two messages' mixed.
  const std::string as_written = escaped_for_line(request.message_id, kWordSeparators);
  std::vector<std::string_view> forms = {as_written};
  if (as_written != request.message_id) forms.push_back(request.message_id);
  std::deque<JournalLookup> lookups(request.journals.begin(), request.journals.end());
  for (std::size_t form = 0; form < forms.size() && !found; ++form) {
    for (JournalLookup& lookup : lookups) {
      std::string failure;
      if (!lookup.show(forms[form], found, failure)) return unreadable(request, failure);
    }
  }
  if (std::optional<GatheredArticle> waiting =
          GatherFolder(request.gather_folder).find_waiting(request.message_id)) {
    found = true;
    std::string groups;
    for (const std::string& group : waiting->groups) groups += (groups.empty() ? "" : ",") + group;
    print(escaped_for_line("lst2grp " + std::string(platform::utc_time(waiting->due_seconds()).text) +
                               " waiting newsgroup=" + groups + "; the article of " +
                               std::to_string(waiting->groups.size()) + " copies in " +
                               request.gather_folder + "/" + waiting->key + ", to be posted then",
                           kLineSeparators) +
          "\n");
  }
  if (!found) print(escaped_for_line(request.message_id, kLineSeparators) + ": in no journal\n");
  return found ? 0 : 1;
}

int show_summary(const StatusRequest& request) {
  long long now = platform::seconds_now();
  long trouble = 0;
  long held = 0;  // held in the time and not yet released or filed
  long long last_handed_on = 0;
  std::string words;
  for (const JournalPlace& place : request.journals) {
    std::map<std::string, long> counts;
    long long since = now - std::max(request.since, request.silence);
    std::string failure;
    if (!scan_journal(place.folder, since, [&](const JournalLine& line) {
          std::string_view outcome = line.value("outcome");
          long long seconds = line.seconds();
          if (is_handed_on(outcome)) last_handed_on = std::max(last_handed_on, seconds);
          if (seconds < now - request.since) return;
          ++counts[summary_key(line)];
          if (is_trouble(outcome)) ++trouble;
          held += held_change(outcome);
        }, failure)) {
      return unreadable(request, failure);
    }
    std::string counted;
    for (const auto& [key, count] : counts) {
      counted += (counted.empty() ? "" : ", ") + std::to_string(count) + " " + key;
    }
    if (place.gateway == "lst2grp") {
      std::vector<GatheredArticle> waiting = GatherFolder(request.gather_folder).waiting();
      long left = std::count_if(waiting.begin(), waiting.end(), [&](const GatheredArticle& article) {
        return article.due_seconds() < now - kOverdueSeconds;
      });
      trouble += left;
      if (!waiting.empty()) {
        counted += (counted.empty() ? "" : ", ") + std::to_string(waiting.size()) + " waiting";
        if (left > 0) counted += " (" + std::to_string(left) + " past its time)";
      }
    }
    std::string line = place.gateway + ": " + (counted.empty() ? "nothing" : counted);
    if (!request.check) print(escaped_for_line(line, kLineSeparators) + "\n");
    words += (words.empty() ? "" : "; ") + line;
  }
  if (!request.check) return 0;
  int status = 0;
  std::string why;
  if (trouble >= request.critical) {
    status = kExitCheckCritical;
    why = std::to_string(trouble) + " " + std::string(kTroubleWords);
  } else if (trouble >= request.warn) {
    status = kExitCheckWarning;
    why = std::to_string(trouble) + " " + std::string(kTroubleWords);
  }
  if (held >= request.held_warn) {
    status = std::max(status, kExitCheckWarning);
    why += (why.empty() ? "" : "; ") + std::to_string(held) +
           " articles held for confirmation and not yet released";
  }
  if (last_handed_on < now - request.silence) {
    status = kExitCheckCritical;
    why += (why.empty() ? "" : "; ") + std::string("nothing handed on for ") +
           std::to_string(request.silence) + " s";
  }
  const char* names[] = {"OK", "WARNING", "CRITICAL"};
  print("LISTGATE " + std::string(names[status]) + " - " + (why.empty() ? "" : why + " - ") +
        escaped_for_line(words, kLineSeparators) + " (" + std::to_string(request.since) + " s)\n");
  return status;
}

}  // namespace

std::optional<long long> parse_duration(const std::string& text) {
  // Nine characters keep stoll and the products below in range: the largest, "99999999d", is about
  // 8.6 million million seconds.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string::npos) return std::stoll(text);
  // The unit is one letter at the very end, so "h", "-5" and "1h30m" give nothing.
  if (digits == 0 || digits + 1 != text.size()) return std::nullopt;
  long long count = std::stoll(text.substr(0, digits));
  switch (text[digits]) {
    case 's': return count;
    case 'm': return count * 60;
    case 'h': return count * 60 * 60;
    case 'd': return count * 24 * 60 * 60;
    default: return std::nullopt;
  }
}

int show_status(const StatusRequest& request) {
  int status = request.message_id.empty() ? show_summary(request) : show_message(request);
  return finish_output() ? status : kExitUnreadable;
}
