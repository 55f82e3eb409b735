/*
 * Turns the configuration into GroupSettings, one entry at a time: load_group_settings() passes a
 * callback to the configuration reader, which handles the two keys named here itself and offers
 * other entries to the shared, filter, DMARC and screening readers in turn. One ConfigRefusals
 * gathers what they refuse, and checks across several lines wait until the entries are read.
 * Routes go to settings.routes, to the route table, or to both where the table reads text only;
 * group_route() turns a table entry back into a GroupRoute.
 */
#include "grp2lst/settings.h"

#include <array>
#include <new>

#include "header/syntax.h"
#include "text/text.h"

namespace {

// The keys, in the order of kKeyNames; and those of kSharedKeyNames.
enum Key : std::size_t { kList, kRMail };
constexpr std::string_view kKeyNames[] = {"List", "RMail"};

std::vector<std::string_view> with_dmarc_keys(std::vector<std::string_view> keys) {
  keys.insert(keys.end(), std::begin(kDmarcKeyNames), std::end(kDmarcKeyNames));
  return keys;
}

}  // namespace

// Splits the entry's value again into newsgroup and address, and copies both, so that the route
// does not depend on `entry`, which ends here.
GroupRoute group_route(const RouteTable& table, std::size_t number) {
  RouteEntry entry = table.route(number);
  std::array<std::string_view, 2> tokens;
  split_route_tokens(entry.value, tokens);
  return {std::string(tokens[0]), std::string(tokens[1]), entry.line};
}

void index_group_routes(const GroupSettings& settings, RouteTable& table) {
  RouteTableBuilder builder;
  for (const GroupRoute& route : settings.routes) {
    ConfigEntry entry;
    entry.key = "list";
    entry.value = route.newsgroup + " " + route.address;
    entry.line = route.line;
    builder.add_route(entry, {}, route.newsgroup);
  }
  // Only memory can fail it: the image is the builder's own.
  if (!table.adopt(builder.image({}))) throw std::bad_alloc();
}

SettingsLoad load_group_settings(const std::string& config_path, GroupSettings& settings,
                                 std::string& refusal, ConfigObserver* observer,
                                 RouteTable* table) {
  // Only for the observer: the entries that the routes and the command come from.
  std::vector<const ConfigEntry*> route_entries;
  const ConfigEntry* command_entry = nullptr;
  ConfigRefusals refusals(observer);
  SharedSettingsReader shared(settings.shared, refusals, observer);
  FilterSettingsReader filter(settings.filter, is_mail_address, refusals, observer);
  DmarcSettingsReader dmarc(settings.dmarc, refusals, observer);
  ScreenSettingsReader screen(settings.screen, refusals, observer);
  // Captured by reference, since the callback is made before use_config_with_routes() is passed
  // this pointer; it stays null where no table was given.
  RouteTableBuilder* builder = nullptr;
  auto use = [&](const ConfigEntry& entry) {
    switch (find_key(kKeyNames, entry.key)) {
      case kList: {
        std::array<std::string_view, 2> tokens;
        if (!read_route_tokens(entry, tokens, kGroupRouteTokens, refusals)) return;
        if (!is_newsgroup_name(tokens[0])) {
          refusals.refuse(entry, single_quoted(tokens[0]) + " is not a newsgroup name");
          return;
        }
        // Must come before the look at front(), which needs a token that is not empty.
        if (!is_mail_address(tokens[1])) {
          refusals.refuse(entry, single_quoted(tokens[1]) +
                                     " is not a mail address (local-part@domain, unquoted)");
          return;
        }
        // The delivery command would take it for an option.
        if (tokens[1].front() == '-') {
          refusals.refuse(entry, "the address '" + std::string(tokens[1]) +
                                     "' begins with '-', which a command reads as an option");
          return;
        }
        if (builder != nullptr) {
          builder->add_route(entry, {}, tokens[0]);
          // A run finds its routes in the table alone.
          if (!table->text_only()) return;
        }
        settings.routes.push_back({std::string(tokens[0]), std::string(tokens[1]), entry.line});
        if (observer == nullptr) return;
        observer->route_made(entry, tokens, settings.routes.size() - 1);
        // The later route for a newsgroup always wins.
        for (std::size_t i = 0; i < route_entries.size(); ++i) {
          // routes[i] and route_entries[i] belong to the same line, which holds only if
          // settings.routes came in empty. This entry is appended after the loop, so that it does
          // not override itself. A third line for one newsgroup reports both earlier ones.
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
      default:
        if (shared.read(entry) || filter.read(entry) || dmarc.read(entry) || screen.read(entry)) {
          return;
        }
        if (observer != nullptr) {
          observer->key_unknown(entry, with_screen_keys(with_dmarc_keys(
                                           with_filter_keys(with_shared_keys(kKeyNames)))));
        }
        return;
    }
  };
  int error = table == nullptr
                  ? use_config_entries(config_path, observer, refusals, use)
                  : use_config_with_routes(config_path, "list", *table, refusals, builder, use);
  // The first mismatch found is the one told. Screening is compared with the journal folder, which
  // another reader sets, so this cannot be done entry by entry.
  std::string mismatch = shared.finish();
  if (mismatch.empty()) mismatch = dmarc.mismatch();
  if (mismatch.empty()) mismatch = screen.mismatch(settings.shared.journal.folder);
  return end_of_loading(error, refusals, refusal, mismatch);
}
