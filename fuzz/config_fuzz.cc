// The configuration reader on any bytes: every entry keeps the reader's
// promises, and the entries are those of a model of the line rules of its
// own, in file order.
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz/line_path.h"
#include "fuzz/memory_file.h"

namespace {

// The longest piece in bytes, its LF included. The rest of a longer line becomes a piece of its
// own and is parsed as a new line.
constexpr std::size_t kPieceLength = 4097;

bool is_white(char byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

// The file as text, cut into the pieces that are parsed as lines.
std::vector<std::string> model_pieces(std::string_view bytes) {
  std::vector<std::string> pieces(1);
  // Byte 26 ends the text wherever it stands, even within a line.
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != 26; ++i) {
    // The CR of a CR LF is dropped and does not count towards the piece's length; a lone CR stays.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    pieces.back() += bytes[i];
    if (bytes[i] == '\n' || pieces.back().size() == kPieceLength) pieces.emplace_back();
  }
  // A piece is begun after each LF or full piece, so text that ends there leaves an empty one.
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

// One piece, walked byte by byte. A piece with a NUL gives an entry, to be
// refused, of what stands before the NUL.
bool model_entry(const std::string& piece, ConfigEntry& entry) {
  entry = {};
  entry.holds_nul = piece.find('\0') != std::string::npos;
  std::size_t end = 0;
  while (end < piece.size() && piece[end] != '\0' && piece[end] != ';') ++end;
  while (end > 0 && is_white(piece[end - 1])) --end;
  std::size_t at = 0;
  while (at < end && is_white(piece[at])) ++at;
  while (at < end && (piece[at] == ' ' || piece[at] == '=')) ++at;
  if (at == end) return entry.holds_nul;
  while (at < end && piece[at] != ' ' && piece[at] != '=') {
    char byte = piece[at++];
    entry.key += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
  }
  if (at == end) return true;
  ++at;  // the byte that ended the key
  while (at < end && is_white(piece[at])) ++at;
  if (at < end && piece[at] == '=') ++at;
  while (at < end && is_white(piece[at])) ++at;
  entry.value = piece.substr(at, end - at);
  return true;
}

void check_promises(const ConfigEntry& entry) {
  if (entry.key.empty() && !entry.holds_nul) fail("empty key", entry.key);
  if (entry.key.find_first_of(std::string_view(" =;\0", 4)) != std::string::npos) {
    fail("key with a space, '=', ';' or NUL", entry.key);
  }
  for (char byte : entry.key) {
    if (byte >= 'A' && byte <= 'Z') fail("key not lowered", entry.key);
  }
  if (entry.value.find_first_of(std::string_view(";\0", 2)) != std::string::npos) {
    fail("value with ';' or NUL", entry.value);
  }
  if (!entry.value.empty() && (is_white(entry.value.front()) || is_white(entry.value.back()))) {
    fail("value with white space at an end", entry.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryFile file(bytes);
  std::vector<ConfigEntry> entries;
  if (read_config(file.path(), entries) != ConfigResult::kRead) fail("not read", bytes);
  for (const ConfigEntry& entry : entries) check_promises(entry);

  std::vector<ConfigEntry> expected;
  for (const std::string& piece : model_pieces(bytes)) {
    ConfigEntry entry;
    if (model_entry(piece, entry)) expected.push_back(entry);
  }
  if (entries.size() != expected.size()) fail("number of entries differs from the model", bytes);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key != expected[i].key || entries[i].value != expected[i].value ||
        entries[i].holds_nul != expected[i].holds_nul) {
      fail("entry differs from the model", entries[i].key + " " + entries[i].value);
    }
  }
  return 0;
}
