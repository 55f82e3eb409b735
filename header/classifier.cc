#include "header/classifier.h"

#include "text/text.h"

bool begins_with_header_name(std::string_view line, std::string_view name) {
  return line.size() > name.size() && is_white_space(line[name.size()]) && line.starts_with(name);
}

HeaderClassifier::HeaderClassifier(std::span<const HeaderName> table) : table_(table) {}

LineClass HeaderClassifier::classify_line(std::string_view line) {
  bool continues = !at_line_start_ || (!line.empty() && is_white_space(line.front()));
  at_line_start_ = !line.empty() && line.back() == '\n';
  if (continues) return {current_class_, 0, true};
  current_class_ = kNoClass;
  for (const HeaderName& row : table_) {
    if (begins_with_header_name(line, row.name)) {
      current_class_ = row.code;
      return {row.code, row.name.size(), false};
    }
  }
  return {kNoClass, 0, false};
}
