// The settings of grp2lst, from its configuration file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/route_table.h"
#include "config/shared_settings.h"
#include "frame/filter.h"
#include "frame/frame.h"
#include "grp2lst/dmarc.h"
#include "grp2lst/screen.h"

// One route from a newsgroup to a mailing list, from one "List" line.
struct GroupRoute {
  std::string newsgroup;  // compared whole and byte for byte
  std::string address;    // the list's mail address, given to the command
  std::size_t line = 0;   // the configuration line it comes from
};

// What the tokens of a "List" line are, in order.
constexpr std::string_view kGroupRouteTokens[] = {"newsgroup", "address"};

struct GroupSettings {
  // In the order of their "List" lines; for a newsgroup, the last one counts.
  // Empty where the routes came from a compiled form (load_group_settings).
  std::vector<GroupRoute> routes;
  // The delivery command (the last "RMail" line, an empty value too);
  // without it "rmail" is run.
  std::optional<std::string> handoff_command;
  // The spam filters ("Filter", "FilterTimeout"), by list address.
  FilterSettings filter;
  // The rewriting of a poster's From ("DMARC", "DMARCFrom").
  DmarcSettings dmarc;
  // The screening of posters ("Confirm", "ConfirmAddress", "ConfirmDays",
  // "Members"); off without "Confirm".
  ScreenSettings screen;
  // Log, Refused (where an article that comes round is filed), Gateway,
  // Journal.
  SharedSettings shared;
};

// Reads the configuration at `config_path` into `settings`. Gives kUnreadable
// when the file cannot be read or memory runs out while it is read or the
// settings are made, with the system's reason in `refusal`, and kRefused, with `refusal` set, when a "List" line is
// not a newsgroup name and a mail address (at most 127 bytes each, the
// address not beginning with "-"); `settings` is then only to be dropped.
// `observer`, where there is one, is told what became of each line.
// With `table`, for a run of the gateway: the routes are found through it,
// by their newsgroups, taken from the compiled form beside the configuration
// where that is fresh, and `settings.routes` is left empty unless the table
// reads the text only.
SettingsLoad load_group_settings(const std::string& config_path, GroupSettings& settings,
                                 std::string& refusal, ConfigObserver* observer = nullptr,
                                 RouteTable* table = nullptr);

// Route `number` of a table that load_group_settings() or
// index_group_routes() filled.
GroupRoute group_route(const RouteTable& table, std::size_t number);

// `table` made of the routes of `settings`, by their newsgroups. Throws
// std::bad_alloc when memory runs out.
void index_group_routes(const GroupSettings& settings, RouteTable& table);
