/*
 * Turns a text file of keys and values into ConfigEntry records, and holds the helpers that
 * settings loaders use to judge those records. read_config() takes lines, or pieces of long ones,
 * from a LineReader, has parse_config_line() find the key and value as views, and copies them into
 * a new entry before it tells the observer. The helpers work on finished entries and report
 * through the observer, while refusals meet in ConfigRefusals, which keeps the text of the first.
 * A line with a NUL byte is recorded during reading and refused only once refuse_nul() gets its
 * entry.
 */
#include "config/config.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "header/marks.h"
#include "platform/line_reader.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "text/text.h"

namespace {

std::string_view trim_front(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_white_space(text[start])) ++start;
  return text.substr(start);
}

// Parses one configuration line (its line end may be included). Returns false
// when the line holds no key; else sets `key` (not yet lowered) and `value`,
// which point into `line`. A line that holds a NUL is read up to it, so that
// its refusal names what stands before it.
bool parse_config_line(std::string_view line, std::string_view& key, std::string_view& value) {
  // A ";" starts a comment.
  line = line.substr(0, line.find('\0'));
  // Cut before the white space at the end is trimmed, so that the blank before a comment goes too:
  // "key = v ; note" gives "v".
  line = line.substr(0, line.find(';'));
  while (!line.empty() && is_white_space(line.back())) line.remove_suffix(1);
  line = trim_front(line);

  std::size_t key_start = line.find_first_not_of(" =");
  if (key_start == std::string_view::npos) return false;
  line.remove_prefix(key_start);
  // Only a space or "=" ends a key. A tab does not, so "key\tvalue" is one key with an empty
  // value.
  std::size_t key_end = line.find_first_of(" =");
  if (key_end == std::string_view::npos) {
    key = line;
    value = std::string_view();
    return true;
  }
  key = line.substr(0, key_end);
  std::string_view rest = trim_front(line.substr(key_end + 1));
  // At most one "=" is dropped here, beyond the character that ended the key. "key==v" gives "v",
  // as its first "=" ended the key; "key == v" gives "= v", as the space did.
  if (!rest.empty() && rest.front() == '=') rest = trim_front(rest.substr(1));
  value = rest;
  return true;
}

}  // namespace

std::size_t find_key(std::span<const std::string_view> names, std::string_view key) {
  std::size_t index = 0;
  while (index < names.size() && !equals_ignoring_ascii_case(names[index], key)) ++index;
  return index;
}

bool read_switch(const ConfigEntry& entry, std::string_view value, ConfigObserver* observer) {
  bool set = equals_ignoring_ascii_case(entry.value, value);
  if (observer != nullptr) {
    if (set) {
      observer->setting_made(entry);
    } else {
      // The span covers the parameter itself, so it is valid only during this call.
      observer->entry_flawed(entry, EntryFlaw::kValueUnknown, std::span(&value, 1));
    }
  }
  return set;
}

void ConfigRefusals::refuse(const ConfigEntry& entry, const std::string& why) {
  // The stored text begins with "line ", so a non-empty first_ is proof enough of a refusal, even
  // where `why` is empty.
  if (first_.empty()) first_ = "line " + std::to_string(entry.line) + ": " + why;
  if (observer_ != nullptr) observer_->entry_refused(entry, why);
}

bool read_route_tokens(const ConfigEntry& entry, std::span<std::string_view> tokens,
                       std::span<const std::string_view> token_names, ConfigRefusals& refusals) {
  RouteTokens read = split_route_tokens(entry.value, tokens);
  std::string names;
  for (std::string_view name : token_names) {
    names += names.empty() ? "" : ", ";
    names += name;
  }
  std::string needs = "a route is " + std::to_string(tokens.size()) + " tokens (" + names + ")";
  switch (read) {
    case RouteTokens::kRead:
      return true;
    case RouteTokens::kTooFew: {
      auto found = static_cast<std::size_t>(std::count_if(
          tokens.begin(), tokens.end(), [](std::string_view token) { return !token.empty(); }));
      refusals.refuse(entry, needs + ", this one has " + std::to_string(found));
      return false;
    }
    case RouteTokens::kTooLong:
      // Names only the first token that is too long. `token_names` is read at the same index, so
      // it must be at least as long as `tokens`.
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].size() <= kMaxTokenLength) continue;
        refusals.refuse(entry, "its " + std::string(token_names[i]) + " is " +
                                   std::to_string(tokens[i].size()) +
                                   " bytes long; a route token holds at most " +
                                   std::to_string(kMaxTokenLength));
        break;
      }
      return false;
    case RouteTokens::kTooMany:
      refusals.refuse(entry, needs + ", and more follows them");
      return false;
  }
  return false;
}

// Keeps the address of `entry`, not a copy, so the entries must stay in place while `earlier` is
// in use. Without an observer `earlier` is left as it was, so it cannot tell whether the setting
// was made.
void tell_setting(const ConfigEntry& entry, const ConfigEntry*& earlier, ConfigObserver* observer) {
  if (observer == nullptr) return;
  if (earlier != nullptr) observer->entry_overridden(*earlier, entry);
  observer->setting_made(entry);
  earlier = &entry;
}

void read_command(const ConfigEntry& entry, std::optional<std::string>& command,
                  const ConfigEntry*& command_entry, ConfigObserver* observer) {
  command = entry.value;
  tell_setting(entry, command_entry, observer);
}

void refuse_nul(const ConfigEntry& entry, ConfigRefusals& refusals) {
  std::string before = entry.key;
  if (!entry.value.empty()) before += " " + entry.value;
  refusals.refuse(entry, "a NUL byte follows " + single_quoted(before) +
                             ": no line may hold one, as a program would read no further");
}

std::string default_gateway_name() {
  std::string host = platform::fully_qualified_host_name();
  bool qualified = host.find('.') != std::string::npos;
  // A name without a dot, one that is_gateway_name() turns down or one over 63 bytes gives the
  // empty string.
  return qualified && is_gateway_name(host) && host.size() <= 63 ? host : std::string();
}

ConfigResult read_config(const std::string& path, std::vector<ConfigEntry>& entries,
                         ConfigObserver* observer, int* error) {
  entries.clear();
  platform::File file = platform::open_regular_file(path);
  if (!file.is_open()) {
    if (error != nullptr) *error = file.error();
    return ConfigResult::kNotReadable;
  }
  // The administrator writes this file, and a byte 26 ends it as on the
  // systems the format comes from.
  platform::InputStream input(std::move(file), platform::InputStream::Mode::kTextUntilCtrlZ);
  std::array<char, 4 * kConfigPieceLength> buffer;
  LineReader reader(input, buffer, kConfigPieceLength);

  LineReader::Status status;
  std::size_t line_number = 1;
  std::size_t piece = 0;
  try {
    std::string_view line;
    while ((status = reader.next(line)) == LineReader::Status::kLine) {
      std::string_view key;
      std::string_view value;
      bool holds_nul = line.find('\0') != std::string_view::npos;
      // The parse stands first because it must run even when a NUL is present: it sets `key` and
      // `value`. Where it finds no key, as in "\0List a b c", both stay empty and the NUL alone
      // makes the entry.
      bool gave_entry = parse_config_line(line, key, value) || holds_nul;
      if (gave_entry) {
        ConfigEntry& entry = entries.emplace_back();
        entry.key.reserve(key.size());
        for (char byte : key) entry.key.push_back(lower_ascii(byte));
        entry.value.assign(value);
        entry.line = line_number;
        entry.piece = piece;
        entry.holds_nul = holds_nul;
      }
      // back() needs at least one byte in what the reader returns as kLine. A piece cut from a
      // long line, or a last line without a line end, has no '\n' here.
      bool ended = line.back() == '\n';
      if (observer != nullptr) {
        observer->line_read(line_number, piece, ended ? line.substr(0, line.size() - 1) : line,
                            gave_entry);
      }
      // Only a '\n' moves the line number on, so pieces of one line share it. A line of 4,097
      // characters comes as piece 0, then its '\n' alone as piece 1, which gives no entry.
      if (ended) {
        ++line_number;
        piece = 0;
      } else {
        ++piece;
      }
    }
  } catch (const std::bad_alloc&) {
    // The swap gives the memory back, which clear() would keep.
    std::vector<ConfigEntry>().swap(entries);
    return ConfigResult::kOutOfMemory;
  }
  // The loop also ends on a failed read, so the entries made before it are dropped rather than
  // passed off as the whole file.
  if (status == LineReader::Status::kError) {
    if (error != nullptr) *error = input.error();
    std::vector<ConfigEntry>().swap(entries);
    return ConfigResult::kNotReadable;
  }
  if (observer != nullptr) {
    // line_number is already right for the mark: text before it on the same line had no '\n' to
    // count, and a '\n' just before it was counted.
    if (std::optional<std::size_t> offset = input.end_mark()) {
      observer->end_mark(line_number, *offset);
    }
  }
  return ConfigResult::kRead;
}
