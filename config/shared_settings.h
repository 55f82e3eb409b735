// The settings that both gateways take alike from their configuration files,
// and that lst2grp's posting command reads from lst2grp's: the log line, the
// folder of filed messages, the gateway's name and its journal; and the keys
// of the news server, which the gateways leave to the programs that talk to
// it (lst2grp-post, listgate pull; nntp/server_settings.h). And how every
// loader of the family ends: its SettingsLoad, from end_of_loading().
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "records/journal.h"

// Their keys.
constexpr std::string_view kSharedKeyNames[] = {"Log", "Refused", "Gateway", "Journal",
                                                "JournalDays"};

// The news server's keys.
constexpr std::string_view kNewsServerKeys[] = {
    "NewsServer", "NewsPort",         "NewsTLS",     "NewsCAFile", "NewsMethod",
    "NewsUser",   "NewsPasswordFile", "NewsTimeout",
};

struct SharedSettings {
  // One line a run to the system logger ("Log syslog").
  bool log_to_system = false;
  // Where messages that are not handed off are filed ("Refused").
  std::string refused_folder = "refused";
  // The name in the gateway's trace and made Message-IDs ("Gateway"); the
  // reader's finish() gives it the host's fully qualified name where no
  // entry set it.
  std::string gateway_name;
  // The journal ("Journal", "JournalDays").
  JournalSettings journal{"journal", 30};
};

// A folder: the value of the last such entry. An empty one names none and
// is refused. `folder_entry` is the entry that set it, kept for the observer.
void read_folder(const ConfigEntry& entry, std::string& folder, const ConfigEntry*& folder_entry,
                 ConfigRefusals& refusals, ConfigObserver* observer);

// What a count may be: from `least` to `most` of `unit` ("days").
struct CountRange {
  int least;
  int most;
  std::string_view unit;
};

// A count within `range`, written in at most as many digits as its most;
// any other value is refused. `count_entry` is the entry that set it, kept
// for the observer.
void read_count(const ConfigEntry& entry, CountRange range, int& count,
                const ConfigEntry*& count_entry, ConfigRefusals& refusals,
                ConfigObserver* observer);

// A count of days from 1 to 3650; any other value is refused. `days_entry`
// is the entry that set it, kept for the observer.
void read_days(const ConfigEntry& entry, int& days, const ConfigEntry*& days_entry,
               ConfigRefusals& refusals, ConfigObserver* observer);

// A gateway's name (header/marks.h: is_gateway_name, at most 63 bytes); any
// other value is refused. `name_entry` is the entry that set it, kept for
// the observer.
void read_gateway_name(const ConfigEntry& entry, std::string& name,
                       const ConfigEntry*& name_entry, ConfigRefusals& refusals,
                       ConfigObserver* observer);

// Reads the entries of the shared keys into `settings`, telling `observer`
// and refusing what the settings do not take, as a gateway's loader does.
class SharedSettingsReader {
 public:
  SharedSettingsReader(SharedSettings& settings, ConfigRefusals& refusals,
                       ConfigObserver* observer);

  // False when the entry's key is none of kSharedKeyNames: nothing is read.
  // The news server's keys are neither read nor told to the observer: their
  // values are the business of the programs that use them, whose reader
  // (nntp/server_settings.h) listgate check runs as well.
  bool read(const ConfigEntry& entry);

  // Once every entry is read: gives Gateway its default where no entry set
  // it, and says why the settings cannot be used (no Gateway where the
  // host's name has no domain); empty when they can. Asked only where the
  // name is used: finding the host's full name may ask the resolver.
  std::string finish();

 private:
  SharedSettings& settings_;
  ConfigRefusals& refusals_;
  ConfigObserver* observer_;
  // The entries that set each setting, for the observer.
  const ConfigEntry* refused_entry_ = nullptr;
  const ConfigEntry* journal_entry_ = nullptr;
  const ConfigEntry* gateway_entry_ = nullptr;
  const ConfigEntry* days_entry_ = nullptr;
};

// How a gateway's load_settings() ended.
enum class SettingsLoad {
  kLoaded,
  kUnreadable,  // the configuration cannot be read, or memory ran out
  kRefused,     // a line holds what the gateway will not run with
};

// How a loader ends once its entries are read: kUnreadable with the system's
// reason where `read_error` (use_config_entries()'s) is not 0; kRefused with
// the first refused line, else with `mismatch` where that is not empty (keys
// that do not go together); else kLoaded.
SettingsLoad end_of_loading(int read_error, const ConfigRefusals& refusals,
                            std::string& refusal, std::string_view mismatch = {});

// `own`, kSharedKeyNames and kNewsServerKeys: the keys that a loader knows,
// for the observer.
std::vector<std::string_view> with_shared_keys(std::span<const std::string_view> own);
