// A spam filter that a gateway runs on a message before it hands it off
// ("Filter SCOPE COMMAND"): the command reads the spool file on its standard
// input; its exit status is the verdict. 0 passes the message, 1 files it as
// spam with the filter's first line as the reason, and anything else (the
// filter down, killed, out of time) keeps it, so that the mail or news
// server tries again: a message never passes unchecked.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/platform.h"

// The keys.
constexpr std::string_view kFilterKeyNames[] = {"Filter", "FilterTimeout"};

// `keys` with kFilterKeyNames after them: the keys that a loader knows, for
// the observer.
std::vector<std::string_view> with_filter_keys(std::vector<std::string_view> keys);

// The journal's word for a message that a filter called spam.
constexpr std::string_view kOutcomeSpam = "spam";

// The scope that takes in every route.
constexpr std::string_view kEveryRoute = "*";

// The most seconds that "FilterTimeout" sets, and the time a filter gets
// without it: both well within the time a mail server gives a pipe
// delivery (Postfix: 1000 s), which the hand-off needs too.
constexpr int kMostFilterSeconds = 300;
constexpr int kDefaultFilterSeconds = 60;

// One "Filter" line: the routes it is for (a list's address in grp2lst, a
// newsgroup in lst2grp, or kEveryRoute), and the command line, which the
// command interpreter reads as it reads a hand-off command.
struct MessageFilter {
  std::string scope;
  std::string command;
};

struct FilterSettings {
  std::vector<MessageFilter> filters;  // in configuration order
  int timeout_seconds = kDefaultFilterSeconds;
};

// Reads the "Filter" and "FilterTimeout" entries into `settings`, telling
// `observer` and refusing what they do not take, as a gateway's loader does.
class FilterSettingsReader {
 public:
  // `is_scope` tells whether a scope names a route in the gateway's words.
  FilterSettingsReader(FilterSettings& settings, bool (*is_scope)(std::string_view),
                       ConfigRefusals& refusals, ConfigObserver* observer)
      : settings_(settings), is_scope_(is_scope), refusals_(refusals), observer_(observer) {}

  // False, reading nothing, when the entry's key is none of kFilterKeyNames.
  bool read(const ConfigEntry& entry);

 private:
  void read_filter(const ConfigEntry& entry);
  void read_timeout(const ConfigEntry& entry);

  FilterSettings& settings_;
  bool (*is_scope_)(std::string_view);
  ConfigRefusals& refusals_;
  ConfigObserver* observer_;
  const ConfigEntry* timeout_entry_ = nullptr;
};

// The commands of the filters for a message that takes routes named by
// `scopes`: each command once, in configuration order.
std::vector<std::string> filters_for(const FilterSettings& settings,
                                     std::span<const std::string_view> scopes);

// The most bytes of a verdict's text beside its command.
constexpr std::size_t kFilterVerdictRoom = 640;

// What the filters said of the message.
struct FilterVerdict {
  enum class Kind { kPassed, kSpam, kKept };
  Kind kind = Kind::kPassed;
  // What the journal, the log line or the filed copy says: the command and
  // its first line of output (cut to a bound; the places that show it
  // escape it).
  std::string text;
};

// What a screening command (a filter, a roster's Members command) did that
// its caller does not take for an answer, `quoted` naming it ("filter
// 'COMMAND'"): it could not be run (the system's reason), was killed by a
// signal, gave no `awaited` within `timeout_seconds` and was killed, or
// exited with its status and the first line that it wrote on its standard
// output and error ('...', or "nothing"), taken from `output`.
std::string screening_failure(std::string_view quoted, const platform::ScreeningOutcome& screened,
                              int timeout_seconds, std::string_view awaited,
                              std::string_view output);

// Runs each command of `commands` on the file `spool_name` in turn, each
// within `timeout_seconds`, until one does not pass the message.
FilterVerdict run_filters(std::span<const std::string> commands, int timeout_seconds,
                          const char* spool_name);
