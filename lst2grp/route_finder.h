// Which of lst2grp's routes a header line selects, found through the route
// table rather than by trying each route: the same route that trying them
// from the last one back finds (the route of the last "List" line that the
// line matches), whatever the number of routes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "config/route_table.h"
#include "header/field.h"
#include "text/text.h"

// A route's header name as its scope in the table, written into `room`
// where it is lowered: a name with its colon, which takes its field in any
// case, lowered; one without, which takes a line that begins with it byte
// for byte, as written. No name without a colon ends with one, so the two
// kinds never meet.
std::string_view route_scope(std::string_view header_name,
                             std::array<char, kMaxTokenLength>& room);

// The number in `table` of the route that `line` selects, where `field` is
// field_start(line): the last route whose header name the line belongs to
// (match_header_name) and whose text stands in the line after that.
std::optional<std::size_t> find_list_route(const RouteTable& table, std::string_view line,
                                           const std::optional<FieldStart>& field);
