/*
 * Takes in the settings that programs share from configuration entries, one at a time, and settles
 * how the load ended. read() stores an entry in the settings that the constructor was given and
 * tells its caller whether the key was recognised, while finish() fills in a missing gateway name
 * and so belongs after the last entry. end_of_loading() turns the errors gathered on the way into
 * one result and one text.
 */
#include "frame/shared_settings.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Positions in kSharedKeyNames, as find_key() gives them: both orders must stay the same, or an
// entry lands in another setting.
enum SharedKey : std::size_t { kLog, kRefused, kGateway, kJournal, kJournalDays };

}  // namespace

SharedSettingsReader::SharedSettingsReader(SharedSettings& settings, ConfigRefusals& refusals,
                                           ConfigObserver* observer)
    : settings_(settings), refusals_(refusals), observer_(observer) {}

bool SharedSettingsReader::read(const ConfigEntry& entry) {
  switch (find_key(kSharedKeyNames, entry.key)) {
    case kLog:
      if (read_switch(entry, "syslog", observer_)) settings_.log_to_system = true;
      return true;
    case kRefused:
      read_folder(entry, settings_.refused_folder, refused_entry_, refusals_, observer_);
      return true;
    case kGateway:
      read_gateway_name(entry, settings_.gateway_name, gateway_entry_, refusals_, observer_);
      return true;
    case kJournal:
      read_folder(entry, settings_.journal.folder, journal_entry_, refusals_, observer_);
      return true;
    case kJournalDays:
      read_days(entry, settings_.journal.days, days_entry_, refusals_, observer_);
      return true;
    default:
      // A news server key is recognised but not stored here; a key in neither list gives false.
      return find_key(kNewsServerKeys, entry.key) != std::size(kNewsServerKeys);
  }
}

std::string SharedSettingsReader::finish() {
  if (settings_.gateway_name.empty()) settings_.gateway_name = default_gateway_name();
  if (!settings_.gateway_name.empty()) return {};
  return "no Gateway, and the host's name '" + platform::host_name() +
         "' is not a fully qualified one: set Gateway to the gateway's own (as lists.example.org)";
}

std::vector<std::string_view> with_shared_keys(std::span<const std::string_view> own) {
  std::vector<std::string_view> keys(own.begin(), own.end());
  keys.insert(keys.end(), std::begin(kSharedKeyNames), std::end(kSharedKeyNames));
  keys.insert(keys.end(), std::begin(kNewsServerKeys), std::end(kNewsServerKeys));
  return keys;
}

SettingsLoad end_of_loading(int read_error, const ConfigRefusals& refusals,
                            std::string& refusal, std::string_view mismatch) {
  // The order decides what is reported: a read error hides refusals, and a refusal hides the
  // mismatch.
  if (read_error != 0) {
    refusal = std::strerror(read_error);
    return SettingsLoad::kUnreadable;
  }
  if (refusals.any()) {
    refusal = refusals.first();
    return SettingsLoad::kRefused;
  }
  if (mismatch.empty()) return SettingsLoad::kLoaded;
  refusal = mismatch;
  return SettingsLoad::kRefused;
}
