#include "config/route_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Route {
  std::string scope;
  std::string text;
};

// What the gateways did before the index: each route from the last one back,
// the first whose scope is the value's and whose text stands in it.
std::optional<std::size_t> scanned_within(const std::vector<Route>& routes,
                                          const std::string& scope, const std::string& value) {
  for (std::size_t i = routes.size(); i-- > 0;) {
    if (routes[i].scope == scope && value.find(routes[i].text) != std::string::npos) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> scanned_exact(const std::vector<Route>& routes,
                                         const std::string& scope, const std::string& value) {
  for (std::size_t i = routes.size(); i-- > 0;) {
    if (routes[i].scope == scope && routes[i].text == value) return i;
  }
  return std::nullopt;
}

// Texts and values over a few bytes, so that texts stand in each other and
// in the values often, at every place and of every length; the index finds
// what the scan found, whatever their number.
TEST(RouteTable, FindsWhatTheScanFromTheLastRouteFound) {
  std::mt19937 random(38);
  const std::string bytes = "ab<>";
  auto text_of = [&](std::size_t most) {
    std::string text(std::uniform_int_distribution<std::size_t>(1, most)(random), ' ');
    for (char& byte : text) byte = bytes[random() % bytes.size()];
    return text;
  };
  const std::string scopes[] = {"to:", "list-id:", "From"};
  for (std::size_t count : {1u, 5u, 40u, 400u}) {
    std::vector<Route> routes;
    RouteTableBuilder builder;
    for (std::size_t i = 0; i < count; ++i) {
      routes.push_back({scopes[random() % 3], text_of(6)});
      ConfigEntry entry;
      entry.key = "list";
      entry.value = "route " + std::to_string(i);
      entry.line = i + 1;
      builder.add_route(entry, routes.back().scope, routes.back().text);
    }
    RouteTable index;
    ASSERT_TRUE(index.adopt(builder.image({})));
    ASSERT_EQ(index.size(), count);
    EXPECT_EQ(index.route(count - 1).value, "route " + std::to_string(count - 1));
    EXPECT_EQ(index.route(count - 1).line, count);
    for (int probe = 0; probe < 2000; ++probe) {
      std::string scope = probe % 7 == 0 ? "cc:" : scopes[random() % 3];
      std::string value = probe % 5 == 0 ? "" : text_of(12);
      SCOPED_TRACE(std::to_string(count) + " routes, " + scope + " " + value);
      EXPECT_EQ(index.find_within(scope, value), scanned_within(routes, scope, value));
      std::string exact = text_of(3);
      EXPECT_EQ(index.find_exact(scope, exact), scanned_exact(routes, scope, exact));
    }
  }
}

TEST(RouteTable, AnEmptyTableFindsNothing) {
  RouteTable none;
  EXPECT_EQ(none.find_within("to:", "anything"), std::nullopt);
  EXPECT_EQ(none.find_exact("", "anything"), std::nullopt);
  RouteTable empty;
  ASSERT_TRUE(empty.adopt(RouteTableBuilder().image({})));
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.find_within("to:", "anything"), std::nullopt);
}

}  // namespace
