#include "header/classifier.h"

#include "frame/text.h"

HeaderClassifier::HeaderClassifier(std::span<const HeaderName> table) : table_(table) {
  for (const HeaderName& row : table_) {
    first_bytes_[static_cast<unsigned char>(row.name.front())] = true;
  }
}

LineClass HeaderClassifier::classify_line(std::string_view line) {
  if (!line.empty() && is_white_space(line.front())) return {current_class_, 0};
  current_class_ = kNoClass;
  // The first byte rules out nearly every body line at once, without a walk
  // through the table whose branches the predictor could only guess.
  if (line.empty() || !first_bytes_[static_cast<unsigned char>(line[0])]) return {kNoClass, 0};
  for (const HeaderName& row : table_) {
    std::size_t length = row.name.size();
    if (line.size() > length && is_white_space(line[length]) && line.starts_with(row.name)) {
      current_class_ = row.code;
      return {row.code, length};
    }
  }
  return {kNoClass, 0};
}
