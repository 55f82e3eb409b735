// The settings of lst2grp, from its configuration file.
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
#include "lst2grp/proof.h"

// One route from a mailing list to a newsgroup, from one "List" line: a line
// that begins the field `header_name` and holds `match_text` in its value
// selects `newsgroup`.
struct ListRoute {
  std::string match_text;
  std::string header_name;  // with its colon where it has one
  std::string newsgroup;
  std::size_t line = 0;  // the configuration line it comes from
};

// What the tokens of a "List" line are, in order.
constexpr std::string_view kListRouteTokens[] = {"match text", "header name", "newsgroup"};

// The longest wait that "Gather" sets: well within the time that a mail
// server gives a pipe delivery (Postfix: 1000 s).
constexpr int kMostGatherSeconds = 300;

struct ListSettings {
  // In the order of their "List" lines; the last one is tried first. Empty
  // where the routes came from a compiled form (load_list_settings).
  std::vector<ListRoute> routes;
  // A leading "[tag]" is stripped from the subject ("ClearSubject Yes").
  bool clear_subject = false;
  // The posting command ("Msg2Echo"); without it "msg2echo" is run.
  std::optional<std::string> handoff_command;
  // Mail that a program sent on its own is posted too ("PostRobots Yes").
  bool post_robots = false;
  // How many seconds an article waits for the copies of its message that
  // other lists deliver ("Gather"); 0: it is posted at once.
  int gather_seconds = 0;
  // What the routes to a newsgroup require as proof that the list sent the
  // message ("RequireSecret", "RequireSender", "RequireSignature"), a group's
  // once, in the order first named.
  std::vector<ListProof> proofs;
  // Where the DKIM keys are, in place of DNS ("SignatureKeys").
  std::optional<std::string> signature_keys;
  // The spam filters ("Filter", "FilterTimeout"), by newsgroup.
  FilterSettings filter;
  // Log, Refused, Gateway, Journal.
  SharedSettings shared;
};

// Whether `name` may be a route's newsgroup: a newsgroup name of at most a
// route token's length, and neither "control" nor below it, whose articles
// a news server carries out (a cancel, a new group). One rule for a route's
// value and for every group that lst2grp reads back from its own files.
bool is_route_newsgroup(std::string_view name);
// The proof that the routes to `newsgroup` require, or null.
const ListProof* find_proof(const ListSettings& settings, std::string_view newsgroup);
// Whether some route requires a DKIM signature.
bool requires_signatures(const ListSettings& settings);
// Whether some route requires a secret.
bool requires_secrets(const ListSettings& settings);

// Reads the configuration at `config_path` into `settings`. Gives kUnreadable
// when the file cannot be read or memory runs out while it is read or the
// settings are made, with the system's reason in `refusal`, and kRefused, with `refusal` set, when a "List" line is
// not three tokens of at most 127 bytes, the last a newsgroup name, or a
// proof key is not a newsgroup and a proof of its kind; `settings`
// is then only to be dropped. `observer`, where there is one, is told what
// became of each line.
// With `table`, for a run of the gateway: the routes are found through it,
// taken from the compiled form beside the configuration where that is fresh,
// and `settings.routes` is left empty unless the table reads the text only.
SettingsLoad load_list_settings(const std::string& config_path, ListSettings& settings,
                                std::string& refusal, ConfigObserver* observer = nullptr,
                                RouteTable* table = nullptr);

// Route `number` of a table that load_list_settings() filled, as its "List"
// line makes it, into `route`: without memory from the heap where its
// strings hold kMaxTokenLength bytes already.
void read_list_route(const RouteTable& table, std::size_t number, ListRoute& route);
