#include "header/classifier.h"

#include "frame/text.h"

LineClass HeaderClassifier::classify_line(std::string_view line) {
  if (!line.empty() && is_white_space(line.front())) return {current_class_, 0};
  current_class_ = kNoClass;
  for (const HeaderName& row : table_) {
    std::size_t length = row.name.size();
    if (line.size() > length && is_white_space(line[length]) && line.starts_with(row.name)) {
      current_class_ = row.code;
      return {row.code, length};
    }
  }
  return {kNoClass, 0};
}
