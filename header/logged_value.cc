/*
 * Cuts the value out of a header line and copies its start into the object's own buffer; the flag
 * makes every later call a no-op.
 */
#include "header/logged_value.h"

#include <algorithm>

#include "header/field.h"

void LoggedValue::keep_first(std::string_view line, std::size_t value_start) {
  std::string_view value = line.substr(std::min(line.size(), value_text_start(line, value_start)));
  keep_first_value(value.substr(0, value.find_first_of("\r\n")));
}

void LoggedValue::keep_first_value(std::string_view value) {
  if (kept_) return;
  // Set even when the value is empty, so an empty first value keeps out a later one.
  kept_ = true;
  length_ = std::min(value.size(), bytes_.size());
  std::copy_n(value.data(), length_, bytes_.data());
}
