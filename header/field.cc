/*
 * Splits a header line without copying it: field_start finds the name and the colon, and
 * match_header_name takes that result, so one scan of a line serves however many header names are
 * tried against it. The names given are views into the caller's line and end with it.
 */
#include "header/field.h"

#include "text/text.h"

namespace {

constexpr bool is_field_name_byte(char byte) {
  auto code = static_cast<unsigned char>(byte);
  return code >= 33 && code <= 126 && byte != ':';
}

constexpr bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

}  // namespace

std::optional<FieldStart> field_start(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && is_field_name_byte(line[end])) ++end;
  if (end == 0) return std::nullopt;
  std::size_t colon = end;
  while (colon < line.size() && is_blank(line[colon])) ++colon;
  if (colon == line.size() || line[colon] != ':') return std::nullopt;
  // In "To \t : a" the name ends at 2 and the colon is at 5, so value_start is 6. When the colon
  // is the last byte, value_start equals the line's size.
  return FieldStart{line.substr(0, end), colon + 1};
}

bool same_field_name(std::string_view name, std::string_view other) {
  return equals_ignoring_ascii_case(name, other);
}

std::optional<std::size_t> match_header_name(std::string_view line,
                                             const std::optional<FieldStart>& field,
                                             std::string_view header_name) {
  if (header_name.ends_with(':')) {
    header_name.remove_suffix(1);
    if (field && same_field_name(field->name, header_name)) return field->value_start;
    return std::nullopt;
  }
  // The size test comes first because it keeps the index after the name inside the line.
  if (!field && line.size() > header_name.size() && is_white_space(line[header_name.size()]) &&
      line.starts_with(header_name)) {
    return header_name.size();
  }
  return std::nullopt;
}

std::size_t value_text_start(std::string_view line, std::size_t value_start) {
  if (value_start < line.size() && is_white_space(line[value_start])) return value_start + 1;
  return value_start;
}
