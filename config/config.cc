#include "config/config.h"

#include <array>
#include <new>

#include "text/text.h"
#include "platform/line_reader.h"
#include "platform/platform.h"

namespace {

// A longer line is cut into pieces of this many characters (after CR LF has
// become LF), each parsed as a line of its own.
constexpr std::size_t kConfigPieceLength = 4097;

std::string_view trim_front(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_white_space(text[start])) ++start;
  return text.substr(start);
}

// Parses one configuration line (its line end may be included). Returns false
// when the line holds no key; else sets `key` (not yet lowered) and `value`,
// which point into `line`.
bool parse_config_line(std::string_view line, std::string_view& key, std::string_view& value) {
  // A NUL ends the line's text, and a ";" starts a comment.
  line = line.substr(0, line.find('\0'));
  line = line.substr(0, line.find(';'));
  while (!line.empty() && is_white_space(line.back())) line.remove_suffix(1);
  line = trim_front(line);

  std::size_t key_start = line.find_first_not_of(" =");
  if (key_start == std::string_view::npos) return false;
  line.remove_prefix(key_start);
  std::size_t key_end = line.find_first_of(" =");
  if (key_end == std::string_view::npos) {
    key = line;
    value = std::string_view();
    return true;
  }
  key = line.substr(0, key_end);
  std::string_view rest = trim_front(line.substr(key_end + 1));
  if (!rest.empty() && rest.front() == '=') rest = trim_front(rest.substr(1));
  value = rest;
  return true;
}

}  // namespace

ConfigResult read_config(const std::string& path, std::vector<ConfigEntry>& entries) {
  entries.clear();
  platform::File file = platform::open_regular_file(path);
  if (!file.is_open()) return ConfigResult::kNotReadable;
  // The administrator writes this file, and a byte 26 ends it as on the
  // systems the format comes from.
  platform::InputStream input(std::move(file), platform::InputStream::Mode::kTextUntilCtrlZ);
  std::array<char, 4 * kConfigPieceLength> buffer;
  LineReader reader(input, buffer, kConfigPieceLength);

  LineReader::Status status;
  try {
    std::string_view line;
    while ((status = reader.next(line)) == LineReader::Status::kLine) {
      std::string_view key;
      std::string_view value;
      if (!parse_config_line(line, key, value)) continue;
      ConfigEntry& entry = entries.emplace_back();
      entry.key.reserve(key.size());
      for (char byte : key) entry.key.push_back(lower_ascii(byte));
      entry.value.assign(value);
    }
  } catch (const std::bad_alloc&) {
    std::vector<ConfigEntry>().swap(entries);
    return ConfigResult::kOutOfMemory;
  }
  if (status == LineReader::Status::kError) {
    std::vector<ConfigEntry>().swap(entries);
    return ConfigResult::kNotReadable;
  }
  return ConfigResult::kRead;
}
