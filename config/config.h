// The configuration file reader: a text file of key/value lines with ";"
// comments, read into entries in file order. It gives no meaning to any key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One key/value pair of the configuration file.
struct ConfigEntry {
  std::string key;    // as written, A-Z lowered; never empty, no space, "=" or ";"
  std::string value;  // as written; may be empty; no ";", no white space at either end
};

// Results of read_config().
enum ConfigResult : int {
  kConfigRead = 0,         // read to its end; `entries` holds every entry
  kConfigNotOpened = 1,    // the file cannot be opened; `entries` is empty
  kConfigOutOfMemory = 2,  // memory ran out; `entries` is empty
};

// Reads the configuration file at `path` into `entries`, replacing what it
// held: one entry for every line that holds a key, in file order, duplicates
// kept. A read error ends the file there. Writes nothing to standard error.
int read_config(const std::string& path, std::vector<ConfigEntry>& entries);

// Parses one configuration line (its line end may be included). Returns false
// when the line holds no key; else sets `key` (not yet lowered) and `value`,
// which point into `line`.
bool parse_config_line(std::string_view line, std::string_view& key, std::string_view& value);
