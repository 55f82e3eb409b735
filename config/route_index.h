// An index of a configuration's routes, so that a message costs the same
// whatever the number of routes: each route is a text to look for among the
// values of one kind (its scope: a header name, say), and the route found is
// the one that a scan of the routes from the last to the first would find.
// The index knows nothing of what a scope or a text means to a gateway.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

class RouteIndex {
 public:
  // Room for `routes` routes without growing.
  void reserve(std::size_t routes);

  // Adds route number `route` (the routes are added in their order, each
  // number higher than the last, below 2^32 - 1) with `text` in `scope`,
  // compared byte for byte; an empty text is never found. The index keeps a
  // view of `text`, which must outlive it; `scope` it copies. Of two routes
  // with the same scope and text, the later is the one found.
  void add(std::string_view scope, std::string_view text, std::size_t route);

  // The last route of `scope` whose text is `value` itself.
  std::optional<std::size_t> find_exact(std::string_view scope, std::string_view value) const;

  // The last route of `scope` whose text stands anywhere in `value`: the one
  // that value.find(text) over the routes from the last one back finds
  // first. It costs the length of `value` times the number of different
  // text lengths at the places where a text of the scope could begin, not
  // the number of routes.
  std::optional<std::size_t> find_within(std::string_view scope, std::string_view value) const;

  void clear();

 private:
  // One place of the open-addressed table of texts.
  struct Slot {
    std::string_view text;
    std::uint32_t scope = 0;
    std::uint32_t route = kEmpty;
  };
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  struct Scope {
    // The lengths of the texts, each once, from the shortest.
    std::vector<std::size_t> lengths;
    // Which first byte, and which first two bytes, some text begins with:
    // the places in a value where no text begins are passed at one test.
    std::bitset<256> first_bytes;
    std::vector<bool> first_pairs = std::vector<bool>(1 << 16);
  };

  std::optional<std::uint32_t> find_scope(std::string_view name) const;
  // Where in slots_ `text` of `scope` stands, or the empty slot where it would.
  std::size_t place_of(std::uint32_t scope, std::string_view text) const;
  void grow();

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::vector<Scope> scopes_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> scope_numbers_;
  std::vector<Slot> slots_;  // a power of two of them, at most half full
  std::size_t used_ = 0;
};
