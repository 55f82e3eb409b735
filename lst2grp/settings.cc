#include "lst2grp/settings.h"

#include <array>

#include "config/config.h"
#include "text/text.h"

bool load_list_settings(const std::string& config_path, ListSettings& settings) {
  return use_config_entries(config_path, [&settings](const ConfigEntry& entry) {
    if (equals_ignoring_ascii_case(entry.key, "List")) {
      std::array<std::string_view, 3> tokens;
      if (split_route_tokens(entry.value, tokens)) {
        settings.routes.push_back(
            {std::string(tokens[0]), std::string(tokens[1]), std::string(tokens[2])});
      }
    } else if (equals_ignoring_ascii_case(entry.key, "ClearSubject")) {
      if (equals_ignoring_ascii_case(entry.value, "Yes")) settings.clear_subject = true;
    } else if (equals_ignoring_ascii_case(entry.key, "Msg2Echo")) {
      settings.handoff_command = entry.value;
    } else if (equals_ignoring_ascii_case(entry.key, "Log")) {
      if (equals_ignoring_ascii_case(entry.value, "syslog")) settings.log_to_system = true;
    }
  });
}
