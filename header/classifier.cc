/*
 * Classifies the lines of one message by the header names they begin with, keeping between calls
 * the current class and whether the last piece ended its line, so lines must come in order.
 */
#include "header/classifier.h"

#include "text/text.h"

HeaderClassifier::HeaderClassifier(std::span<const HeaderName> table,
                                   std::span<const HeaderName> more)
    : table_(table), more_(more) {}

LineClass HeaderClassifier::classify_line(std::string_view line) {
  bool continues = !at_line_start_ || (!line.empty() && is_white_space(line.front()));
  at_line_start_ = !line.empty() && line.back() == '\n';
  if (continues) return {current_class_, 0, true, std::nullopt};
  // Cleared before the search, so the continuations of an unmatched line do not inherit an earlier
  // header's class.
  current_class_ = kNoClass;
  std::optional<FieldStart> field = field_start(line);
  for (std::span<const HeaderName> rows : {table_, more_}) {
    for (const HeaderName& row : rows) {
      if (std::optional<std::size_t> value_start = match_header_name(line, field, row.name)) {
        current_class_ = row.code;
        return {row.code, *value_start, false, field};
      }
    }
  }
  return {kNoClass, 0, false, field};
}
