/*
 * Turns configured filter lines into commands, runs them on a spooled message and reduces what
 * they did to one verdict. Settings come first: the reader splits each entry into scope and
 * command and stores them, filters_for() picks the commands for a message's routes, and
 * run_filters() runs them one after another. An exit status becomes a pass or spam only when the
 * command ended by itself in time; every other end goes through screening_failure() for its
 * wording and keeps the message.
 */
#include "frame/filter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/shared_settings.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The bytes of a filter's output that are kept: its first line, which is
// all that is shown, and room to tell that it was cut.
constexpr std::size_t kOutputRoom = 512;

constexpr int kPassStatus = 0;
constexpr int kSpamStatus = 1;

// The first line of what the filter wrote, without its line end.
std::string_view first_line(std::string_view output) {
  // Without a line end find_first_of() gives npos, and substr() then takes the whole output.
  // Output that starts with a line end gives an empty line, which said_words() calls "nothing".
  return output.substr(0, output.find_first_of("\r\n"));
}

// The words for what the filter wrote first: quoted, or "nothing".
std::string said_words(std::string_view output) {
  std::string_view said = first_line(output);
  return said.empty() ? std::string("nothing") : single_quoted(said);
}

FilterVerdict run_filter(const std::string& command, int timeout_seconds, const char* spool_name) {
  std::array<char, kOutputRoom> room;
  platform::ScreeningOutcome screened =
      platform::run_screening_command(command, spool_name, timeout_seconds * 1000, room);
  // A view into the local `room`: the verdict's text has to be built as a string of its own before
  // the return.
  std::string_view output(room.data(), screened.output_size);
  std::string quoted = "filter '" + command + "'";
  const platform::CommandOutcome& outcome = screened.outcome;
  // The time limit is asked first, so that a command that ran out of time is never taken at its
  // exit status, not even 0.
  if (!screened.timed_out && outcome.kind == platform::CommandOutcome::Kind::kExited) {
    if (outcome.value == kPassStatus) {
      return {FilterVerdict::Kind::kPassed, quoted + " passed it: " + said_words(output)};
    }
    if (outcome.value == kSpamStatus) {
      return {FilterVerdict::Kind::kSpam, "spam: " + quoted + " said " + said_words(output)};
    }
  }
  return {FilterVerdict::Kind::kKept,
          screening_failure(quoted, screened, timeout_seconds, "verdict", output)};
}

}  // namespace

bool FilterSettingsReader::read(const ConfigEntry& entry) {
  // The cases are positions in kFilterKeyNames, so that array and this switch must change
  // together. An entry that is refused still gives true, since its key was recognized.
  switch (find_key(kFilterKeyNames, entry.key)) {
    case 0:
      read_filter(entry);
      return true;
    case 1:
      read_timeout(entry);
      return true;
    default:
      return false;
  }
}

void FilterSettingsReader::read_timeout(const ConfigEntry& entry) {
  read_count(entry, {1, kMostFilterSeconds, "seconds"}, settings_.timeout_seconds, timeout_entry_,
             refusals_, observer_);
}

void FilterSettingsReader::read_filter(const ConfigEntry& entry) {
  std::string_view value = entry.value;
  // Both searches are capped at the value's size, as substr() throws on npos. For "*  check -q"
  // the scope ends at 1 and the command starts at 3; for "*" alone both are 1, the command is
  // empty and the entry is refused.
  std::size_t scope_end = std::min(value.find_first_of(" \t"), value.size());
  std::string_view scope = value.substr(0, scope_end);
  std::size_t command_start = std::min(value.find_first_not_of(" \t", scope_end), value.size());
  std::string_view command = value.substr(command_start);
  if (command.empty()) {
    refusals_.refuse(entry, "'Filter' takes a route ('*' for all) and a command");
    return;
  }
  if (scope != kEveryRoute && !is_scope_(scope)) {
    refusals_.refuse(entry, single_quoted(scope) + " names no route ('*' names all)");
    return;
  }
  settings_.filters.push_back({std::string(scope), std::string(command)});
  // Each line adds a filter: none overrides another.
  const ConfigEntry* alone = nullptr;
  tell_setting(entry, alone, observer_);
}

std::string screening_failure(std::string_view quoted, const platform::ScreeningOutcome& screened,
                              int timeout_seconds, std::string_view awaited,
                              std::string_view output) {
  const platform::CommandOutcome& outcome = screened.outcome;
  // Comes before the switch because `outcome.value` is read by kind: an error number, a signal or
  // an exit status.
  if (screened.timed_out) {
    return std::string(quoted) + " gave no " + std::string(awaited) + " within " +
           std::to_string(timeout_seconds) + " s and was killed";
  }
  switch (outcome.kind) {
    case platform::CommandOutcome::Kind::kNotStarted:
      return "Couldn't run " + std::string(quoted) + ": " + std::strerror(outcome.value);
    case platform::CommandOutcome::Kind::kSignaled:
      return std::string(quoted) + " was killed by signal " + std::to_string(outcome.value);
    case platform::CommandOutcome::Kind::kExited:
      break;
  }
  return std::string(quoted) + " failed with status " + std::to_string(outcome.value) + ": " +
         said_words(output);
}

std::vector<std::string_view> with_filter_keys(std::vector<std::string_view> keys) {
  keys.insert(keys.end(), std::begin(kFilterKeyNames), std::end(kFilterKeyNames));
  return keys;
}

std::vector<std::string> filters_for(const FilterSettings& settings,
                                     std::span<const std::string_view> scopes) {
  std::vector<std::string> commands;
  for (const MessageFilter& filter : settings.filters) {
    bool applies = filter.scope == kEveryRoute ||
                   std::find(scopes.begin(), scopes.end(), filter.scope) != scopes.end();
    // Duplicates are found by the exact command text, whatever their scopes: with "* a", "x b" and
    // "x a", a message for x runs a, then b.
    if (applies && std::find(commands.begin(), commands.end(), filter.command) == commands.end()) {
      commands.push_back(filter.command);
    }
  }
  return commands;
}

FilterVerdict run_filters(std::span<const std::string> commands, int timeout_seconds,
                          const char* spool_name) {
  // Starts as passed with no text, which is also the answer when there are no commands.
  FilterVerdict verdict;
  for (const std::string& command : commands) {
    FilterVerdict said = run_filter(command, timeout_seconds, spool_name);
    // The first spam or kept verdict is returned alone: the texts of filters that passed before it
    // are dropped, and later commands do not run.
    if (said.kind != FilterVerdict::Kind::kPassed) return said;
    verdict.text += (verdict.text.empty() ? "" : "; ") + said.text;
  }
  return verdict;
}
