#include "lst2grp/route_finder.h"

std::string_view route_scope(std::string_view header_name,
                             std::array<char, kMaxTokenLength>& room) {
  if (!header_name.ends_with(':') || header_name.size() > room.size()) return header_name;
  for (std::size_t i = 0; i < header_name.size(); ++i) room[i] = lower_ascii(header_name[i]);
  return {room.data(), header_name.size()};
}

std::optional<std::size_t> find_list_route(const RouteTable& table, std::string_view line,
                                           const std::optional<FieldStart>& field) {
  if (field) {
    // The field's name, lowered, with its colon: longer than a route's token,
    // it is no route's.
    std::array<char, kMaxTokenLength> scope;
    if (field->name.size() + 1 > scope.size()) return std::nullopt;
    std::size_t length = 0;
    for (char byte : field->name) scope[length++] = lower_ascii(byte);
    scope[length++] = ':';
    return table.find_within({scope.data(), length},
                             line.substr(value_text_start(line, field->value_start)));
  }
  // A line that begins no field belongs to a name without a colon that it
  // begins with, followed by white space: a route token holds none, so the
  // name is all of the line up to its first white-space byte.
  std::size_t end = 0;
  while (end < line.size() && !is_white_space(line[end])) ++end;
  return table.find_within(line.substr(0, end), line.substr(value_text_start(line, end)));
}
