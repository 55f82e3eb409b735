#include "grp2lst/settings.h"

#include <array>

namespace {

// The keys, in the order of kKeyNames.
enum Key : std::size_t { kList, kRMail, kLog };
constexpr std::string_view kKeyNames[] = {"List", "RMail", "Log"};

}  // namespace

bool load_group_settings(const std::string& config_path, GroupSettings& settings,
                         ConfigObserver* observer) {
  // Only for the observer: the entries that the routes and the command come from.
  std::vector<const ConfigEntry*> route_entries;
  const ConfigEntry* command_entry = nullptr;
  return use_config_entries(config_path, observer, [&](const ConfigEntry& entry) {
    switch (find_key(kKeyNames, entry.key)) {
      case kList: {
        std::array<std::string_view, 2> tokens;
        if (!read_route_tokens(entry, tokens, observer)) return;
        settings.routes.push_back({std::string(tokens[0]), std::string(tokens[1]), entry.line});
        if (observer == nullptr) return;
        observer->route_made(entry, tokens, settings.routes.size() - 1);
        // The later route for a newsgroup is tried first, and always wins.
        for (std::size_t i = 0; i < route_entries.size(); ++i) {
          if (settings.routes[i].newsgroup == tokens[0]) {
            observer->entry_overridden(*route_entries[i], entry);
          }
        }
        route_entries.push_back(&entry);
        return;
      }
      case kRMail:
        read_command(entry, settings.handoff_command, command_entry, observer);
        return;
      case kLog:
        if (read_switch(entry, "syslog", observer)) settings.log_to_system = true;
        return;
      default:
        if (observer != nullptr) observer->key_unknown(entry, kKeyNames);
        return;
    }
  });
}
