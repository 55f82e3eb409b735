// A configuration's routes in a table that finds one in the time that a
// header line's length takes, not the number of routes, and that a run may
// take from a compiled form beside the configuration rather than read the
// text anew, as Postfix's postmap makes its tables.
//
// Each route is a text to look for among the values of one kind (its scope:
// a header name, say); the route found is the one that trying each route
// from the last to the first would find. The table knows nothing of what a
// scope or a text means to a gateway. It keeps each route's entry and the
// configuration's other entries, so that a run that takes the compiled form
// reads nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"

// Gathers what a table holds while the text is read.
class RouteTableBuilder {
 public:
  // An entry that is no route, in file order.
  void add_setting(const ConfigEntry& entry);
  // The next route, from `entry`, found by `text` (1 to kMaxTokenLength
  // bytes) among the values of `scope` (at most kMaxTokenLength bytes).
  void add_route(const ConfigEntry& entry, std::string_view scope, std::string_view text);

  // The table's bytes, for the text whose identity is `text` (all zero for
  // a table that is never written). May throw std::bad_alloc.
  std::string image(const platform::FileIdentity& text) const;

 private:
  // A route's value and text stand in bytes_.
  struct Route {
    std::uint32_t line;
    std::uint32_t scope;  // its number: where its name stands in scopes_
    std::uint32_t value_at, value_size;
    std::uint32_t text_at, text_size;
  };
  struct Scope {
    std::string name;
    std::uint32_t lengths[4] = {};  // bit L of the 128: a text of L bytes
  };
  std::string_view text_of(const Route& route) const {
    return std::string_view(bytes_).substr(route.text_at, route.text_size);
  }
  // The routes that are found: of those with the same scope and text, the
  // last.
  std::vector<std::uint32_t> found_routes() const;
  void write_settings(std::string& image) const;
  void write_routes(std::string& image) const;
  // The scope and text records, then the slots and the filter that find them.
  void write_index(std::string& image) const;

  std::vector<ConfigEntry> settings_;
  std::vector<Scope> scopes_;
  std::vector<Route> routes_;
  std::string bytes_;
};

// A route's entry, its value a view of the table's bytes.
struct RouteEntry {
  std::string_view value;
  std::size_t line = 0;
};

class RouteTable {
 public:
  // Makes use_config_with_routes() read the text alone: the compiled form is
  // neither read nor written.
  void read_text_only() { text_only_ = true; }
  bool text_only() const { return text_only_; }

  // Takes `image`, as a builder made it; false when it is none.
  bool adopt(std::string image);
  // Maps the compiled form at `path` where it is one that was made from the
  // text whose identity is `text`; else false, and the table is empty.
  bool map(const std::string& path, const platform::FileIdentity& text);

  bool empty() const { return image_.empty(); }
  // The number of routes, which are numbered from 0 in file order.
  std::size_t size() const { return route_count_; }
  // Route `number`'s value and line; an empty value where there is none.
  RouteEntry route(std::size_t number) const;
  // The entries that are no routes, in file order.
  const std::vector<ConfigEntry>& settings() const { return settings_; }

  // The last route of `scope` whose text is `value` itself.
  std::optional<std::size_t> find_exact(std::string_view scope, std::string_view value) const;
  // The last route of `scope` whose text stands anywhere in `value`.
  std::optional<std::size_t> find_within(std::string_view scope, std::string_view value) const;

  // The compiled form of the configuration at `config_path`: its real path
  // with ".routes" added, beside the text; empty when the path cannot be
  // resolved.
  static std::string compiled_path(const std::string& config_path);
  // Writes `image` to `path` so that a reader sees the old file or the new
  // one whole: a file of its own beside it, with the text's permissions,
  // synced and renamed over it. A symbolic link or anything else at `path`
  // is replaced, never followed. False when a step fails, with nothing left.
  static bool write(const std::string& path, std::string_view image,
                    const platform::FileIdentity& text);
  // Whether the text whose identity is `text` last changed long enough ago
  // that a write landing now would show in its times.
  static bool settled(const platform::FileIdentity& text);

 private:
  bool take(std::string_view image, const platform::FileIdentity* text);
  std::optional<std::uint32_t> word(std::size_t offset) const;
  // The record that the slot of `hash` leads to first, and after it: each
  // place of the slot table once, until an empty one.
  template <typename Matches>
  std::optional<std::size_t> probe(std::uint32_t hash, Matches&& matches) const;
  struct Scope {
    std::uint32_t number;
    std::uint32_t lengths[4];
  };
  std::optional<Scope> find_scope(std::string_view scope) const;
  std::optional<std::uint32_t> find_text(std::uint32_t scope, std::string_view text) const;
  bool filter_has(std::uint32_t hash) const;

  bool text_only_ = false;
  std::string owned_;
  platform::MappedFile mapped_;
  std::string_view image_;
  std::vector<ConfigEntry> settings_;
  std::size_t route_count_ = 0;
  std::size_t routes_at_ = 0;
  std::size_t slots_at_ = 0;
  std::size_t slot_count_ = 0;
  std::size_t filter_at_ = 0;
  std::size_t filter_bits_ = 0;
};

// Reads the configuration at `path` for a gateway's run, as
// use_config_entries() reads it without an observer, but for its routes,
// the entries whose key is `route_key` (lowered): where the compiled form
// beside it was made from the text as it stands, `table` maps it and `use`
// gets its other entries alone; else `use` gets every entry of the text,
// with `builder` pointing at a builder to which `use` adds each route it
// takes, and `table` then holds what it built. Where the text loaded without
// a refusal, and has not changed in the last moments (another write may be
// landing within the same tick of the file's clock), the table is written
// as the compiled form, where this process may write it; a run that cannot
// is only slower. Returns what use_config_entries() returns.
template <typename Use>
int use_config_with_routes(const std::string& path, std::string_view route_key, RouteTable& table,
                           ConfigRefusals& refusals, RouteTableBuilder*& builder, Use&& use) {
  platform::File text = platform::open_regular_file(path);
  platform::FileIdentity identity;
  if (!text.is_open()) return text.error();
  if (!platform::identify_file(text, identity)) return errno;
  std::string compiled = table.text_only() ? std::string() : RouteTable::compiled_path(path);
  if (!compiled.empty() && table.map(compiled, identity)) {
    try {
      for (const ConfigEntry& entry : table.settings()) use(entry);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }
  RouteTableBuilder made;
  builder = &made;
  int error = use_config_entries(path, nullptr, refusals, [&](const ConfigEntry& entry) {
    if (entry.key != route_key) made.add_setting(entry);
    use(entry);
  });
  builder = nullptr;
  if (error != 0) return error;
  try {
    std::string image = made.image(identity);
    if (!refusals.any() && !compiled.empty() && RouteTable::settled(identity)) {
      RouteTable::write(compiled, image, identity);
    }
    // Only memory can fail it: the image is the builder's own.
    if (!table.adopt(std::move(image))) return ENOMEM;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}
