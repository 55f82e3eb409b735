/*
 * Recognises marks in header values after trimming the white space around them and, but for the
 * null Return-Path, without regard to the case of ASCII letters. Nothing here holds state; the
 * views returned point into constants or into the caller's own text.
 */
#include "header/marks.h"

#include "header/field.h"
#include "text/text.h"

namespace {

constexpr std::string_view kMailToNews = "mail-to-news";
constexpr std::string_view kNewsToMail = "news-to-mail";

// The value up to its first ";" or "(", which begin parameters and comments.
std::string_view first_token(std::string_view value) {
  // Without a ";" or "(" the whole value stays; " No (a person wrote it)" gives "No".
  return trimmed(value.substr(0, value.find_first_of(";(")));
}

}  // namespace

std::string_view direction_word(Direction direction) {
  return direction == Direction::kMailToNews ? kMailToNews : kNewsToMail;
}

bool is_trace_of(std::string_view value, std::string_view gateway_name, Direction direction) {
  value = trimmed(value);
  // The first trim keeps a leading blank from passing for the one that ends the name; the second,
  // below, drops further blanks before the direction word.
  std::size_t blank = value.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  return equals_ignoring_ascii_case(value.substr(0, blank), gateway_name) &&
         equals_ignoring_ascii_case(trimmed(value.substr(blank)), direction_word(direction));
}

bool path_names(std::string_view path, std::string_view gateway_name) {
  path = trimmed(path);
  std::size_t tail = path.rfind('!');
  if (tail == std::string_view::npos ||
      !equals_ignoring_ascii_case(trimmed(path.substr(tail + 1)), "not-for-mail")) {
    return false;
  }
  // "news.example!gw.example!not-for-mail" becomes "news.example!gw.example" here, and the entry
  // after its last "!" is compared.
  path = path.substr(0, tail);
  std::size_t before = path.rfind('!');
  if (before == std::string_view::npos) return false;  // the server's own entry
  return equals_ignoring_ascii_case(trimmed(path.substr(before + 1)), gateway_name);
}

bool is_gateway_name(std::string_view name) {
  if (name.empty()) return false;
  for (char byte : name) {
    bool letter_or_digit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9');
    // "!" and blanks must stay out: path_names() and is_trace_of() split at them.
    if (!letter_or_digit && byte != '.' && byte != '-' && byte != '_') return false;
  }
  return true;
}

bool is_robot_mark(std::string_view field_name, std::string_view value) {
  std::string_view token = first_token(value);
  if (same_field_name(field_name, "Auto-Submitted")) {
    // Everything but "no" counts, an empty value too.
    return !equals_ignoring_ascii_case(token, "no");
  }
  if (same_field_name(field_name, "Return-Path")) return token == "<>";
  if (same_field_name(field_name, "Content-Type")) {
    return equals_ignoring_ascii_case(token, "multipart/report");
  }
  if (same_field_name(field_name, "Precedence")) return equals_ignoring_ascii_case(token, "junk");
  return false;
}
