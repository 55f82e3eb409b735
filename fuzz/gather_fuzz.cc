// lst2grp's reader of a gathering folder's entry, on any bytes as the entry
// file: it takes an entry exactly where a model of the lines that lst2grp
// writes takes one ("NAME: VALUE", each name once but Group, each value as
// the gateway writes it), and gives what the model reads; no entry is taken
// for another Message-ID's key. The key is that of the input's first
// Message-ID line, so that the input reaches past the key's check.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/line_path.h"
#include "header/syntax.h"
#include "lst2grp/gathering.h"
#include "lst2grp/settings.h"

namespace {

constexpr std::size_t kMostEntryBytes = 64 * 1024;

// The whole number, of digits alone, that `text` is, at most `most`.
std::optional<unsigned long long> model_number(std::string_view text, unsigned long long most) {
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char byte : text) {
    if (byte < '0' || byte > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(byte - '0');
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The entry as the model reads the lines that lst2grp writes.
std::optional<GatheredArticle> model_entry(std::string_view text, std::string_view key) {
  if (text.size() > kMostEntryBytes) return std::nullopt;
  GatheredArticle article;
  bool has_id = false;
  bool has_due = false;
  bool has_line = false;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = text.substr(start, end - start);
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 2);
    if (name == "Group") {
      if (!is_route_newsgroup(value)) return std::nullopt;
      article.groups.emplace_back(value);
    } else if (name == "Message-ID") {
      if (has_id || !is_msg_id(value)) return std::nullopt;
      has_id = true;
      article.message_id = value;
    } else if (name == "Due") {
      // Seconds, and three digits of milliseconds where a point follows.
      constexpr unsigned long long kBillion = 1000 * 1000 * 1000;
      std::size_t point = value.find('.');
      std::optional<unsigned long long> seconds =
          model_number(value.substr(0, point), INT64_MAX / kBillion - 1);
      std::optional<unsigned long long> milliseconds = 0;
      if (point != std::string_view::npos) {
        std::string_view fraction = value.substr(point + 1);
        milliseconds = fraction.size() == 3 ? model_number(fraction, 999) : std::nullopt;
      }
      if (has_due || !seconds || !milliseconds || (*seconds == 0 && *milliseconds == 0)) {
        return std::nullopt;
      }
      has_due = true;
      article.due = static_cast<std::int64_t>(*seconds * kBillion + *milliseconds * 1000 * 1000);
    } else if (name == "Newsgroups-Line") {
      std::size_t blank = value.find(' ');
      if (has_line || blank == std::string_view::npos) return std::nullopt;
      std::optional<unsigned long long> at = model_number(value.substr(0, blank), SIZE_MAX);
      std::optional<unsigned long long> length =
          model_number(value.substr(blank + 1), kMostEntryBytes);
      if (!at || !length || *length == 0) return std::nullopt;
      has_line = true;
      article.newsgroups_at = *at;
      article.newsgroups_length = *length;
    } else {
      return std::nullopt;
    }
  }
  if (!has_id || !has_due || !has_line || article.groups.empty() ||
      gather_key(article.message_id) != key) {
    return std::nullopt;
  }
  article.key = key;
  return article;
}

// The key of the first Message-ID line's value, or of nothing.
std::string key_in(std::string_view text) {
  constexpr std::string_view kIdLine = "Message-ID: ";
  std::size_t at = text.starts_with(kIdLine) ? 0 : text.find("\n" + std::string(kIdLine));
  if (at == std::string_view::npos) return gather_key("");
  if (at != 0) ++at;
  std::string_view rest = text.substr(at + kIdLine.size());
  return gather_key(rest.substr(0, rest.find('\n')));
}

std::string shown(const std::optional<GatheredArticle>& article) {
  if (!article) return "none";
  std::string text = article->key + " " + article->message_id + " " +
                     std::to_string(article->due) + " " + std::to_string(article->newsgroups_at) +
                     " " + std::to_string(article->newsgroups_length);
  for (const std::string& group : article->groups) text += " " + group;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string key = key_in(bytes);
  if (key.size() != 64 || key.find_first_not_of("0123456789abcdef") != std::string::npos) {
    fail("a key that is not 64 hexadecimal digits", key);
  }
  std::optional<GatheredArticle> read = parse_entry(bytes, key);
  std::optional<GatheredArticle> expected = model_entry(bytes, key);
  if (shown(read) != shown(expected)) {
    fail("entry differs from the model", shown(read) + " / " + shown(expected));
  }
  // Under any other key, nothing.
  if (parse_entry(bytes, std::string(64, '0'))) fail("entry taken under another key", bytes);
  return 0;
}
