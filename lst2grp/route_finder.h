// Which of lst2grp's routes a header line selects, found through an index of
// the routes rather than by trying each: the same route that trying them
// from the last one back finds (the route of the last "List" line that the
// line matches), whatever the number of routes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "config/route_index.h"
#include "header/field.h"
#include "lst2grp/settings.h"

class ListRouteFinder {
 public:
  // Indexes `routes`, which the finder's answers are places in.
  void index(std::span<const ListRoute> routes);

  // The place among the routes of the one that `line` selects, where `field`
  // is field_start(line): the last route whose header name the line belongs
  // to (match_header_name) and whose text stands in the line after that.
  std::optional<std::size_t> find(std::string_view line,
                                  const std::optional<FieldStart>& field) const;

 private:
  RouteIndex index_;
};
