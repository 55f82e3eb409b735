// The configuration file reader: a text file of key/value lines with ";"
// comments, read into entries in file order. It gives no meaning to any key.
#pragma once

#include <cerrno>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A longer line is cut into pieces of this many characters (after CR LF has
// become LF), each parsed as a line of its own.
constexpr std::size_t kConfigPieceLength = 4097;

// One key/value pair of the configuration file.
struct ConfigEntry {
  std::string key;    // as written, A-Z lowered; no space, "=" or ";"; empty only with holds_nul
  std::string value;  // as written; may be empty; no ";", no white space at either end
  std::size_t line = 0;   // the file's line it stands on, counted from 1
  std::size_t piece = 0;  // 0, or which piece of a line that the reader cut
  // The line holds a NUL byte, which no program that reads a value takes
  // beyond: the key and value are what stands before it (the key may then
  // be empty), and use_config_entries() refuses the entry.
  bool holds_nul = false;
};

// What a settings loader found wrong with an entry that it could not use as
// written.
enum class EntryFlaw {
  kValueUnknown,    // a switch whose value is not the one that it takes
  kNameWithoutColon,  // a route whose header name has no colon (still made)
  // A route that takes a message on its text alone, without proof that the
  // list sent it (still made); `tokens` are the route's.
  kRouteUnproven,
  // A proof for a newsgroup that no route posts to: it holds nothing back;
  // `tokens` are the key's.
  kProofUnrouted,
};

// Told what becomes of each line of a configuration file: by read_config(),
// of each line as it reads it, and by a gateway's settings loader, of each
// entry. listgate check shows it; the gateways' own runs pass none.
class ConfigObserver {
 public:
  virtual ~ConfigObserver() = default;

  // A line as the reader took it, its line end left out: the whole line, or
  // one piece (`piece` from 0) of a line longer than the reader's limit.
  // `gave_entry`: it held a key, and the entry is made.
  virtual void line_read(std::size_t line, std::size_t piece, std::string_view text,
                         bool gave_entry) = 0;
  // A byte 26 ended the file: it stands on `line`, `offset` bytes into the
  // file; nothing from it on is read.
  virtual void end_mark(std::size_t line, std::size_t offset) = 0;

  // The entry made the route that stands at `index` among the routes, in
  // file order; `tokens` as the route took them.
  virtual void route_made(const ConfigEntry& entry, std::span<const std::string_view> tokens,
                          std::size_t index) = 0;
  // The entry set or changed a setting.
  virtual void setting_made(const ConfigEntry& entry) = 0;
  // The entry's key is none of `known_keys`: it is ignored.
  virtual void key_unknown(const ConfigEntry& entry,
                           std::span<const std::string_view> known_keys) = 0;
  // The entry has `flaw`; `tokens` are those read from a route's value, or
  // for kValueUnknown the one value that the key takes. kValueUnknown leaves
  // the entry ignored.
  virtual void entry_flawed(const ConfigEntry& entry, EntryFlaw flaw,
                            std::span<const std::string_view> tokens) = 0;
  // The entry holds what the gateway will not run with, for the reason `why`
  // (a sentence without the line's number): the gateway refuses every
  // message until it is mended.
  virtual void entry_refused(const ConfigEntry& entry, std::string_view why) = 0;
  // What `earlier` set is never used: `later` replaced it, or is always
  // found first.
  virtual void entry_overridden(const ConfigEntry& earlier, const ConfigEntry& later) = 0;
};

// What read_config() made of the file.
enum class ConfigResult {
  kRead,         // read to its end; `entries` holds every entry
  kNotReadable,  // not a regular file, cannot be opened, or a read failed; `entries` is empty
  kOutOfMemory,  // memory ran out; `entries` is empty
};

// Reads the configuration file at `path` into `entries`, replacing what it
// held: one entry for every line that holds a key or a NUL byte, in file
// order, duplicates kept. A byte 26 ends the file. Writes nothing to standard error; tells
// `observer`, where there is one, of every line. On kNotReadable, `error`
// (where given) gets the system's error number of the failed open or read,
// EISDIR or EINVAL for a directory or another file that is not regular.
ConfigResult read_config(const std::string& path, std::vector<ConfigEntry>& entries,
                         ConfigObserver* observer = nullptr, int* error = nullptr);

// Where `key` stands among `names`, compared without regard to the case of
// A-Z; names.size() when it is none of them.
std::size_t find_key(std::span<const std::string_view> names, std::string_view key);

// What the gateways' settings loaders share. Each tells `observer`, where
// there is one, what became of the entry.

// A switch: true when the entry's value is `value`, in any case; any other
// value changes nothing.
bool read_switch(const ConfigEntry& entry, std::string_view value, ConfigObserver* observer);

// What a settings loader refuses to run with: every refused entry is told to
// the observer, and the first one is what the gateway reports.
class ConfigRefusals {
 public:
  explicit ConfigRefusals(ConfigObserver* observer) : observer_(observer) {}

  void refuse(const ConfigEntry& entry, const std::string& why);

  bool any() const { return !first_.empty(); }
  // "line N: WHY" for the first refused entry.
  const std::string& first() const { return first_; }

 private:
  ConfigObserver* observer_;
  std::string first_;
};

// A route's value, split by split_route_tokens(): true when exactly the
// tokens that `token_names` name are there and none is too long; else the
// entry is refused.
bool read_route_tokens(const ConfigEntry& entry, std::span<std::string_view> tokens,
                       std::span<const std::string_view> token_names, ConfigRefusals& refusals);

// Tells `observer`, where there is one, that `entry` set a setting that
// only one entry sets, and that `earlier`, where not null, set before it and
// is overridden; `entry` becomes `earlier`.
void tell_setting(const ConfigEntry& entry, const ConfigEntry*& earlier, ConfigObserver* observer);

// The hand-off command: the value of the last such entry, an empty one too.
// `command_entry` is the entry that set it, kept for the observer.
void read_command(const ConfigEntry& entry, std::optional<std::string>& command,
                  const ConfigEntry*& command_entry, ConfigObserver* observer);

// Refuses an entry whose line holds a NUL byte: what a program reads of its
// value would end there ("local.gar\0dening" would route to local.gar).
void refuse_nul(const ConfigEntry& entry, ConfigRefusals& refusals);

// The host's fully qualified name where it can be a gateway's name; empty
// where it has no domain (a short name would be taken by news servers for
// their own, and Message-IDs made with it refused) or cannot be one.
std::string default_gateway_name();

// Reads the configuration at `path` and gives each of its entries, in file
// order, to `use`, but for one that holds a NUL byte, which `refusals`
// refuses. Returns 0, or why the file could not be used: the error number
// that read_config() gives, or ENOMEM when memory runs out, in the reader or
// in `use`, which may then have seen some of the entries.
template <typename Use>
int use_config_entries(const std::string& path, ConfigObserver* observer,
                       ConfigRefusals& refusals, Use&& use) {
  std::vector<ConfigEntry> entries;
  int error = 0;
  switch (read_config(path, entries, observer, &error)) {
    case ConfigResult::kRead:
      break;
    case ConfigResult::kNotReadable:
      return error;
    case ConfigResult::kOutOfMemory:
      return ENOMEM;
  }
  try {
    for (const ConfigEntry& entry : entries) {
      if (entry.holds_nul) {
        refuse_nul(entry, refusals);
      } else {
        use(entry);
      }
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}
