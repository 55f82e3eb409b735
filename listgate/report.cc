/*
 * Holds the table of gateways that listgate knows and finds the configuration an installed one
 * would read. Each table entry pairs a gateway's names with two functions around its own settings
 * loader, so callers can work through a GatewayKind without knowing the settings type behind it.
 */
#include "listgate/report.h"

#include <cstdarg>
#include <cstdio>

#include "frame/config_path.h"
#include "frame/diagnostics.h"
#include "grp2lst/settings.h"
#include "lst2grp/settings.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The settings loaded are local to each function and dropped: callers get the status, the reason
// and what the observer was told. Passing a RouteTable instead of an observer is what sets the
// second function apart from the first.
const GatewayKind kGateways[] = {
    {"lst2grp", kListRouteTokens, "lst2grp-post",
     [](const std::string& path, ConfigObserver* observer, std::string& reason) {
       ListSettings settings;
       return load_list_settings(path, settings, reason, observer);
     },
     [](const std::string& path, std::string& reason) {
       ListSettings settings;
       RouteTable table;
       return load_list_settings(path, settings, reason, nullptr, &table);
     }},
    {"grp2lst", kGroupRouteTokens, "listgate pull",
     [](const std::string& path, ConfigObserver* observer, std::string& reason) {
       GroupSettings settings;
       return load_group_settings(path, settings, reason, observer);
     },
     [](const std::string& path, std::string& reason) {
       GroupSettings settings;
       RouteTable table;
       return load_group_settings(path, settings, reason, nullptr, &table);
     }},
};


}  // namespace

const GatewayKind* find_gateway(std::string_view name) {
  for (const GatewayKind& kind : kGateways) {
    // Points into a static table, so it stays valid for the whole run and is not the caller's to
    // free.
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::string installed_config_path(const std::string& name, std::string& origin) {
  std::string found = platform::find_program(name);
  if (found.empty()) {
    report("Couldn't find %s on PATH", name.c_str());
    return std::string();
  }
  std::string program = platform::real_path(found);
  if (program.empty()) {
    report("Couldn't find the program file of '%s'", found.c_str());
    return std::string();
  }
  std::string config_path = derive_config_path(program);
  origin = name + " on PATH is " + found + ", whose program file is " + program +
           ": it reads " + config_path;
  std::string config_file = platform::real_path(config_path);
  // Said only when the path leads elsewhere through a link; a file that cannot be resolved adds
  // nothing.
  if (!config_file.empty() && config_file != config_path) origin += ", which is " + config_file;
  origin += "\n";
  return config_path;
}

std::string ordinal(std::size_t number) {
  std::string_view suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 111 leaves 11 and gives 111th, while 121 leaves 21
  // and gives 121st.
  if (number % 100 < 11 || number % 100 > 13) {
    switch (number % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return std::to_string(number) + std::string(suffix);
}
