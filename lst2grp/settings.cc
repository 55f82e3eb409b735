#include "lst2grp/settings.h"

#include <algorithm>
#include <array>

#include "header/syntax.h"
#include "lst2grp/route_finder.h"
#include "text/text.h"

namespace {

// The keys, in the order of kKeyNames; and those of kSharedKeyNames.
enum Key : std::size_t {
  kList,
  kClearSubject,
  kMsg2Echo,
  kPostRobots,
  kGather,
  kRequireSecret,
  kRequireSender,
  kRequireSignature,
  kSignatureKeys,
};
constexpr std::string_view kKeyNames[] = {
    "List",          "ClearSubject",  "Msg2Echo",         "PostRobots",   "Gather",
    "RequireSecret", "RequireSender", "RequireSignature", "SignatureKeys",
};

constexpr std::string_view kProofTokens[] = {"newsgroup", "proof"};

// A proof key's entry, for the observer.
// A copy: the reader's entries are gone once the loader tells the observer
// what it found over all of them.
struct ProofEntry {
  ConfigEntry entry;
  Key key;
  std::string newsgroup;
};

// A proof key's line, "GROUP VALUE": into the proof of its group, where its
// value is one of its kind. What a secret's line shows is hidden.
void read_proof(const ConfigEntry& entry, Key key, ListSettings& settings,
                ConfigRefusals& refusals, ConfigObserver* observer,
                std::vector<ProofEntry>& proof_entries) {
  std::array<std::string_view, 2> tokens;
  if (!read_route_tokens(entry, tokens, kProofTokens, refusals)) return;
  if (!is_route_newsgroup(tokens[0])) {
    refusals.refuse(entry, single_quoted(tokens[0]) + " is not a newsgroup name");
    return;
  }
  std::string flaw = key == kRequireSecret   ? secret_flaw(tokens[1])
                     : key == kRequireSender ? sender_pattern_flaw(tokens[1])
                                             : signing_domain_flaw(tokens[1]);
  if (!flaw.empty()) {
    ConfigEntry shown = entry;
    if (key == kRequireSecret) shown.value = hidden_secret(entry.value);
    refusals.refuse(shown, flaw);
    return;
  }
  auto proof = std::find_if(settings.proofs.begin(), settings.proofs.end(),
                            [&](const ListProof& p) { return p.newsgroup == tokens[0]; });
  if (proof == settings.proofs.end()) {
    proof = settings.proofs.insert(settings.proofs.end(), ListProof());
    proof->newsgroup = tokens[0];
  }
  std::string& value = key == kRequireSecret   ? proof->secret
                       : key == kRequireSender ? proof->sender_pattern
                                               : proof->signing_domain;
  value = tokens[1];
  if (observer == nullptr) return;
  for (const ProofEntry& earlier : proof_entries) {
    if (earlier.key == key && earlier.newsgroup == tokens[0]) {
      observer->entry_overridden(earlier.entry, entry);
    }
  }
  proof_entries.push_back({entry, key, std::string(tokens[0])});
  if (key != kRequireSecret) return observer->setting_made(entry);
  ConfigEntry shown = entry;
  shown.value = hidden_secret(entry.value);
  observer->setting_made(shown);
}

// "SignatureKeys FILE": the last such line counts.
void read_key_file(const ConfigEntry& entry, ListSettings& settings, const ConfigEntry*& keys_entry,
                   ConfigRefusals& refusals, ConfigObserver* observer) {
  if (entry.value.empty()) {
    refusals.refuse(entry, single_quoted(entry.key) + " names no file");
    return;
  }
  settings.signature_keys = entry.value;
  tell_setting(entry, keys_entry, observer);
}

// Reads a list's configuration, one entry at a time, into its settings;
// with a table, for a run of the gateway, the routes into it.
class ListSettingsReader {
 public:
  ListSettingsReader(ListSettings& settings, ConfigRefusals& refusals, ConfigObserver* observer,
                     RouteTable* table, RouteTableBuilder*& builder)
      : settings_(settings),
        refusals_(refusals),
        observer_(observer),
        table_(table),
        builder_(builder),
        shared_(settings.shared, refusals, observer),
        filter_(settings.filter, is_route_newsgroup, refusals, observer) {}

  void read(const ConfigEntry& entry);
  // Once every entry is read: tells the observer of each route that requires
  // no proof, and of each proof for a group that no route posts to.
  void tell_unproven(ConfigObserver& observer) const;
  // What keys do not go together, as SharedSettingsReader::finish() gives it.
  std::string finish() { return shared_.finish(); }

 private:
  // "List MATCH-TEXT HEADER-NAME NEWSGROUP".
  void read_route(const ConfigEntry& entry);

  ListSettings& settings_;
  ConfigRefusals& refusals_;
  ConfigObserver* observer_;
  RouteTable* table_;
  // Set while use_config_with_routes() builds the table from the text.
  RouteTableBuilder*& builder_;
  SharedSettingsReader shared_;
  FilterSettingsReader filter_;
  // Only for the observer: the entries that the routes and the command come from.
  std::vector<const ConfigEntry*> route_entries_;
  const ConfigEntry* command_entry_ = nullptr;
  const ConfigEntry* gather_entry_ = nullptr;
  const ConfigEntry* keys_entry_ = nullptr;
  std::vector<ProofEntry> proof_entries_;
  std::vector<ConfigEntry> route_copies_;  // for what is told once all are read
};

void ListSettingsReader::read(const ConfigEntry& entry) {
  const Key key = static_cast<Key>(find_key(kKeyNames, entry.key));
  switch (key) {
    case kList:
      read_route(entry);
      return;
    case kClearSubject:
      if (read_switch(entry, "Yes", observer_)) settings_.clear_subject = true;
      return;
    case kMsg2Echo:
      read_command(entry, settings_.handoff_command, command_entry_, observer_);
      return;
    case kPostRobots:
      if (read_switch(entry, "Yes", observer_)) settings_.post_robots = true;
      return;
    case kGather:
      read_count(entry, {0, kMostGatherSeconds, "seconds"}, settings_.gather_seconds,
                 gather_entry_, refusals_, observer_);
      return;
    case kRequireSecret:
    case kRequireSender:
    case kRequireSignature:
      read_proof(entry, key, settings_, refusals_, observer_, proof_entries_);
      return;
    case kSignatureKeys:
      read_key_file(entry, settings_, keys_entry_, refusals_, observer_);
      return;
    default:
      if (shared_.read(entry) || filter_.read(entry) || observer_ == nullptr) return;
      observer_->key_unknown(entry, with_filter_keys(with_shared_keys(kKeyNames)));
      return;
  }
}

void ListSettingsReader::read_route(const ConfigEntry& entry) {
  std::array<std::string_view, 3> tokens;
  if (!read_route_tokens(entry, tokens, kListRouteTokens, refusals_)) return;
  if (!is_route_newsgroup(tokens[2])) {
    refusals_.refuse(entry, single_quoted(tokens[2]) +
                                (is_newsgroup_name(tokens[2])
                                     ? " is a control group, whose articles a news server "
                                       "carries out"
                                     : " is not a newsgroup name"));
    return;
  }
  if (builder_ != nullptr) {
    std::array<char, kMaxTokenLength> room;
    builder_->add_route(entry, route_scope(tokens[1], room), tokens[0]);
    // A run finds its routes in the table alone.
    if (!table_->text_only()) return;
  }
  settings_.routes.push_back({std::string(tokens[0]), std::string(tokens[1]),
                              std::string(tokens[2]), entry.line});
  if (observer_ == nullptr) return;
  observer_->route_made(entry, tokens, settings_.routes.size() - 1);
  // A route looks at the fields of its header name: without a colon,
  // only at a line like the envelope's.
  if (tokens[1].find(':') == std::string_view::npos) {
    observer_->entry_flawed(entry, EntryFlaw::kNameWithoutColon, tokens);
  }
  // A later route for the same header name and text is tried first and
  // takes every line that this one would.
  for (std::size_t i = 0; i < route_entries_.size(); ++i) {
    const ListRoute& earlier = settings_.routes[i];
    if (equals_ignoring_ascii_case(earlier.header_name, tokens[1]) &&
        earlier.match_text == tokens[0]) {
      observer_->entry_overridden(*route_entries_[i], entry);
    }
  }
  route_entries_.push_back(&entry);
  route_copies_.push_back(entry);
}

void ListSettingsReader::tell_unproven(ConfigObserver& observer) const {
  for (std::size_t i = 0; i < route_copies_.size(); ++i) {
    const ListRoute& route = settings_.routes[i];
    if (find_proof(settings_, route.newsgroup) != nullptr) continue;
    std::string_view tokens[] = {route.match_text, route.header_name, route.newsgroup};
    observer.entry_flawed(route_copies_[i], EntryFlaw::kRouteUnproven, tokens);
  }
  for (const ProofEntry& proof : proof_entries_) {
    bool routed = std::any_of(settings_.routes.begin(), settings_.routes.end(),
                              [&](const ListRoute& route) { return route.newsgroup == proof.newsgroup; });
    std::string_view group = proof.newsgroup;
    if (!routed) observer.entry_flawed(proof.entry, EntryFlaw::kProofUnrouted, std::span(&group, 1));
  }
}

}  // namespace

bool is_route_newsgroup(std::string_view name) {
  return name.size() <= kMaxTokenLength && is_newsgroup_name(name) && !is_control_group(name);
}

const ListProof* find_proof(const ListSettings& settings, std::string_view newsgroup) {
  for (const ListProof& proof : settings.proofs) {
    if (proof.newsgroup == newsgroup) return &proof;
  }
  return nullptr;
}

bool requires_signatures(const ListSettings& settings) {
  return std::any_of(settings.proofs.begin(), settings.proofs.end(),
                     [](const ListProof& proof) { return !proof.signing_domain.empty(); });
}

bool requires_secrets(const ListSettings& settings) {
  return std::any_of(settings.proofs.begin(), settings.proofs.end(),
                     [](const ListProof& proof) { return !proof.secret.empty(); });
}

void read_list_route(const RouteTable& table, std::size_t number, ListRoute& route) {
  RouteEntry entry = table.route(number);
  std::array<std::string_view, 3> tokens;
  split_route_tokens(entry.value, tokens);
  route.match_text.assign(tokens[0]);
  route.header_name.assign(tokens[1]);
  route.newsgroup.assign(tokens[2]);
  route.line = entry.line;
}

SettingsLoad load_list_settings(const std::string& config_path, ListSettings& settings,
                                std::string& refusal, ConfigObserver* observer,
                                RouteTable* table) {
  ConfigRefusals refusals(observer);
  RouteTableBuilder* builder = nullptr;
  ListSettingsReader reader(settings, refusals, observer, table, builder);
  auto use = [&](const ConfigEntry& entry) { reader.read(entry); };
  int error = table == nullptr
                  ? use_config_entries(config_path, observer, refusals, use)
                  : use_config_with_routes(config_path, "list", *table, refusals, builder, use);
  if (error == 0 && observer != nullptr) {
    try {
      reader.tell_unproven(*observer);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
  return end_of_loading(error, refusals, refusal, reader.finish());
}
