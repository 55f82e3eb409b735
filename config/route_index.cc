/*
 * Finds routes by hashing a scope number and a text into one open-addressed table shared by all
 * scopes. add() numbers a new scope, makes room, fills a slot and notes the text's length and
 * first bytes in its Scope. find_exact() probes the table once, while find_within() uses those
 * notes to choose which substrings of a value to probe. Both look up the scope first, which also
 * keeps them from probing a table that has no slots yet.
 */
#include "config/route_index.h"

#include <algorithm>
#include <functional>

namespace {

// The casts keep bytes above 127 from turning negative, so the result stays below 65,536, the size
// of first_pairs. "ab" gives 97 * 256 + 98 = 24930.
std::size_t pair_of(char first, char second) {
  return static_cast<std::size_t>(static_cast<unsigned char>(first)) << 8 |
         static_cast<unsigned char>(second);
}

std::size_t hash_of(std::uint32_t scope, std::string_view text) {
  return std::hash<std::string_view>()(text) ^ (scope * 0x9e3779b97f4a7c15ULL);
}

}  // namespace

void RouteIndex::reserve(std::size_t routes) {
  std::size_t wanted = 16;
  while (wanted < 2 * routes) wanted *= 2;
  if (wanted <= slots_.size()) return;
  std::vector<Slot> old(wanted);
  // After the swap slots_ is the new, empty table, which place_of() must probe to set the old
  // texts down again; their places depend on the table's size.
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.route != kEmpty) slots_[place_of(slot.scope, slot.text)] = slot;
  }
}

void RouteIndex::grow() {
  // Passing the present size as the number of routes doubles the table: with 16 slots, a ninth
  // text asks for 2 * 16 and gets 32.
  if (2 * (used_ + 1) > slots_.size()) reserve(std::max<std::size_t>(used_ + 1, slots_.size()));
}

void RouteIndex::clear() {
  scopes_.clear();
  scope_numbers_.clear();
  slots_.clear();
  used_ = 0;
}

std::optional<std::uint32_t> RouteIndex::find_scope(std::string_view name) const {
  auto found = scope_numbers_.find(name);
  if (found == scope_numbers_.end()) return std::nullopt;
  return found->second;
}

std::size_t RouteIndex::place_of(std::uint32_t scope, std::string_view text) const {
  std::size_t mask = slots_.size() - 1;
  // Ends only because grow() leaves empty slots. No single slot is ever emptied, so the first
  // empty one proves the text absent.
  for (std::size_t place = hash_of(scope, text) & mask;; place = (place + 1) & mask) {
    const Slot& slot = slots_[place];
    if (slot.route == kEmpty || (slot.scope == scope && slot.text == text)) return place;
  }
}

void RouteIndex::add(std::string_view scope, std::string_view text, std::size_t route) {
  if (text.empty()) return;
  std::optional<std::uint32_t> number = find_scope(scope);
  if (!number) {
    number = static_cast<std::uint32_t>(scopes_.size());
    scopes_.emplace_back();
    scope_numbers_.emplace(std::string(scope), *number);
  }
  // Must come before the slot is taken, as growing moves the slots and would leave the reference
  // dangling.
  grow();
  Slot& slot = slots_[place_of(*number, text)];
  if (slot.route != kEmpty) {
    slot.route = std::max(slot.route, static_cast<std::uint32_t>(route));
    return;
  }
  slot = {text, *number, static_cast<std::uint32_t>(route)};
  ++used_;
  Scope& entry = scopes_[*number];
  // Keeps the lengths sorted and distinct; find_within() stops at the first that does not fit.
  auto length = std::lower_bound(entry.lengths.begin(), entry.lengths.end(), text.size());
  if (length == entry.lengths.end() || *length != text.size()) {
    entry.lengths.insert(length, text.size());
  }
  entry.first_bytes.set(static_cast<unsigned char>(text[0]));
  if (text.size() > 1) entry.first_pairs[pair_of(text[0], text[1])] = true;
}

std::optional<std::size_t> RouteIndex::find_exact(std::string_view scope,
                                                  std::string_view value) const {
  std::optional<std::uint32_t> number = find_scope(scope);
  if (!number || value.empty()) return std::nullopt;
  const Slot& slot = slots_[place_of(*number, value)];
  if (slot.route == kEmpty) return std::nullopt;
  return slot.route;
}

std::optional<std::size_t> RouteIndex::find_within(std::string_view scope,
                                                   std::string_view value) const {
  std::optional<std::uint32_t> number = find_scope(scope);
  if (!number) return std::nullopt;
  const Scope& entry = scopes_[*number];
  std::optional<std::size_t> last;
  for (std::size_t start = 0; start < value.size(); ++start) {
    if (!entry.first_bytes.test(static_cast<unsigned char>(value[start]))) continue;
    std::size_t room = value.size() - start;
    bool pair_begins = room > 1 && entry.first_pairs[pair_of(value[start], value[start + 1])];
    for (std::size_t length : entry.lengths) {
      // Longer lengths would fail as well, so the loop can stop. A text of one byte needs no known
      // pair.
      if (length > room || (length > 1 && !pair_begins)) break;
      const Slot& slot = slots_[place_of(*number, value.substr(start, length))];
      // The highest route wins, not the leftmost match: with route 0 "b" and route 1 "ab", "xab"
      // gives 1, and the later match of "b" does not replace it.
      if (slot.route != kEmpty && (!last || slot.route > *last)) last = slot.route;
    }
  }
  return last;
}
