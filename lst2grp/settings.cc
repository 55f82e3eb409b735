#include "lst2grp/settings.h"

#include <array>

#include "header/syntax.h"
#include "text/text.h"

namespace {

// The keys, in the order of kKeyNames; and those of kSharedKeyNames.
enum Key : std::size_t { kList, kClearSubject, kMsg2Echo, kPostRobots, kGather };
constexpr std::string_view kKeyNames[] = {"List", "ClearSubject", "Msg2Echo", "PostRobots",
                                          "Gather"};

}  // namespace

bool is_route_newsgroup(std::string_view name) {
  return name.size() <= kMaxTokenLength && is_newsgroup_name(name) && !is_control_group(name);
}

SettingsLoad load_list_settings(const std::string& config_path, ListSettings& settings,
                                std::string& refusal, ConfigObserver* observer) {
  // Only for the observer: the entries that the routes and the command come from.
  std::vector<const ConfigEntry*> route_entries;
  const ConfigEntry* command_entry = nullptr;
  const ConfigEntry* gather_entry = nullptr;
  ConfigRefusals refusals(observer);
  SharedSettingsReader shared(settings.shared, refusals, observer);
  int error = use_config_entries(config_path, observer, refusals, [&](const ConfigEntry& entry) {
    switch (find_key(kKeyNames, entry.key)) {
      case kList: {
        std::array<std::string_view, 3> tokens;
        if (!read_route_tokens(entry, tokens, kListRouteTokens, refusals)) return;
        if (!is_route_newsgroup(tokens[2])) {
          refusals.refuse(entry, single_quoted(tokens[2]) +
                                     (is_newsgroup_name(tokens[2])
                                          ? " is a control group, whose articles a news server "
                                            "carries out"
                                          : " is not a newsgroup name"));
          return;
        }
        settings.routes.push_back({std::string(tokens[0]), std::string(tokens[1]),
                                   std::string(tokens[2]), entry.line});
        if (observer == nullptr) return;
        observer->route_made(entry, tokens, settings.routes.size() - 1);
        // A route looks at the fields of its header name: without a colon,
        // only at a line like the envelope's.
        if (tokens[1].find(':') == std::string_view::npos) {
          observer->entry_flawed(entry, EntryFlaw::kNameWithoutColon, tokens);
        }
        // A later route for the same header name and text is tried first and
        // takes every line that this one would.
        for (std::size_t i = 0; i < route_entries.size(); ++i) {
          const ListRoute& earlier = settings.routes[i];
          if (equals_ignoring_ascii_case(earlier.header_name, tokens[1]) &&
              earlier.match_text == tokens[0]) {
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
      case kPostRobots:
        if (read_switch(entry, "Yes", observer)) settings.post_robots = true;
        return;
      case kGather: {
        const std::string& value = entry.value;
        bool digits = !value.empty() && value.size() <= 3 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
        int seconds = digits ? std::stoi(value) : -1;
        if (seconds < 0 || seconds > kMostGatherSeconds) {
          refusals.refuse(entry, single_quoted(value) + " is no count of seconds from 0 to " +
                                     std::to_string(kMostGatherSeconds));
          return;
        }
        settings.gather_seconds = seconds;
        tell_setting(entry, gather_entry, observer);
        return;
      }
      default:
        if (shared.read(entry) || observer == nullptr) return;
        observer->key_unknown(entry, with_shared_keys(kKeyNames));
        return;
    }
  });
  return end_of_loading(error, refusals, refusal, shared.finish());
}
