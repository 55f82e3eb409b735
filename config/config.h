// The configuration file reader: a text file of key/value lines with ";"
// comments, read into entries in file order. It gives no meaning to any key.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <vector>

// One key/value pair of the configuration file.
struct ConfigEntry {
  std::string key;    // as written, A-Z lowered; never empty, no space, "=" or ";"
  std::string value;  // as written; may be empty; no ";", no white space at either end
};

// What read_config() made of the file.
enum class ConfigResult {
  kRead,         // read to its end; `entries` holds every entry
  kNotReadable,  // not a regular file, cannot be opened, or a read failed; `entries` is empty
  kOutOfMemory,  // memory ran out; `entries` is empty
};

// Reads the configuration file at `path` into `entries`, replacing what it
// held: one entry for every line that holds a key, in file order, duplicates
// kept. A byte 26 ends the file. Writes nothing to standard error.
ConfigResult read_config(const std::string& path, std::vector<ConfigEntry>& entries);

// Reads the configuration at `path` and gives each of its entries, in file
// order, to `use`. Returns false when the file cannot be read (as
// read_config() tells) or memory runs out, in the reader or in `use`, which
// may then have seen some of the entries.
template <typename Use>
bool use_config_entries(const std::string& path, Use&& use) {
  std::vector<ConfigEntry> entries;
  if (read_config(path, entries) != ConfigResult::kRead) return false;
  try {
    for (const ConfigEntry& entry : entries) use(entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
