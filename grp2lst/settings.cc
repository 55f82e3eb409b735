#include "grp2lst/settings.h"

#include <array>
#include <new>

#include "config/config.h"
#include "frame/text.h"

namespace {

void add_route(std::string_view value, std::vector<GroupRoute>& routes) {
  std::array<std::string_view, 2> tokens;
  if (!split_route_tokens(value, tokens)) return;
  try {
    routes.push_back({std::string(tokens[0]), std::string(tokens[1])});
  } catch (const std::bad_alloc&) {
    // Only this route is lost; the settings go on loading.
  }
}

}  // namespace

bool load_group_settings(const std::string& config_path, GroupSettings& settings) {
  std::vector<ConfigEntry> entries;
  if (read_config(config_path, entries) != kConfigRead) return false;
  for (const ConfigEntry& entry : entries) {
    if (equals_ignoring_ascii_case(entry.key, "List")) {
      add_route(entry.value, settings.group_routes);
    } else if (equals_ignoring_ascii_case(entry.key, "RMail")) {
      try {
        settings.handoff_command = entry.value;
      } catch (const std::bad_alloc&) {
        settings.handoff_command.reset();  // the default command is run
      }
    }
  }
  return true;
}
