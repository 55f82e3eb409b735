#include "config/route_index.h"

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
TEST(RouteIndex, FindsWhatTheScanFromTheLastRouteFound) {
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
    RouteIndex index;
    for (std::size_t i = 0; i < count; ++i) {
      routes.push_back({scopes[random() % 3], text_of(6)});
    }
    // Added once all are made: the index keeps views of the texts.
    for (std::size_t i = 0; i < count; ++i) index.add(routes[i].scope, routes[i].text, i);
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

TEST(RouteIndex, AnEmptyIndexAndAClearedOneFindNothing) {
  RouteIndex index;
  EXPECT_EQ(index.find_within("to:", "anything"), std::nullopt);
  EXPECT_EQ(index.find_exact("", "anything"), std::nullopt);
  std::string text = "x";
  index.add("to:", text, 0);
  EXPECT_EQ(index.find_within("to:", "axb"), 0u);
  index.clear();
  EXPECT_EQ(index.find_within("to:", "axb"), std::nullopt);
}

}  // namespace
