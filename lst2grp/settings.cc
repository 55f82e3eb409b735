#include "lst2grp/settings.h"

#include <array>

namespace {

// The keys, in the order of kKeyNames.
enum Key : std::size_t { kList, kClearSubject, kMsg2Echo, kLog };
constexpr std::string_view kKeyNames[] = {"List", "ClearSubject", "Msg2Echo", "Log"};

}  // namespace

bool load_list_settings(const std::string& config_path, ListSettings& settings,
                        ConfigObserver* observer) {
  // Only for the observer: the entries that the routes and the command come from.
  std::vector<const ConfigEntry*> route_entries;
  const ConfigEntry* command_entry = nullptr;
  return use_config_entries(config_path, observer, [&](const ConfigEntry& entry) {
    switch (find_key(kKeyNames, entry.key)) {
      case kList: {
        std::array<std::string_view, 3> tokens;
        if (!read_route_tokens(entry, tokens, observer)) return;
        settings.routes.push_back({std::string(tokens[0]), std::string(tokens[1]),
                                   std::string(tokens[2]), entry.line});
        if (observer == nullptr) return;
        observer->route_made(entry, tokens, settings.routes.size() - 1);
        // A route looks at the lines that begin with its header name and
        // white space: without a colon, only a line like the envelope's.
        if (tokens[1].find(':') == std::string_view::npos) {
          observer->entry_flawed(entry, EntryFlaw::kNameWithoutColon, tokens);
        }
        // A later route for the same header name and text is tried first and
        // takes every line that this one would.
        for (std::size_t i = 0; i < route_entries.size(); ++i) {
          const ListRoute& earlier = settings.routes[i];
          if (earlier.header_name == tokens[1] && earlier.match_text == tokens[0]) {
            observer->entry_overridden(*route_entries[i], entry);
          }
        }
        route_entries.push_back(&entry);
        return;
      }
      case kClearSubject:
        if (read_switch(entry, "Yes", observer)) settings.clear_subject = true;
        return;
      case kMsg2Echo:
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
