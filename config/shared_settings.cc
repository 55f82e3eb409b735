/*
 * Takes configuration entries one at a time and stores the accepted values in a SharedSettings
 * that the caller owns. SharedSettingsReader::read() picks the setting by the entry's key and
 * passes the entry on; the read_ functions defined here either refuse it and leave the earlier
 * value standing, or store it and then call tell_setting(). finish() belongs after the last entry,
 * because only then is it known that none named the gateway.
 */
#include "config/shared_settings.h"

#include <cstring>

#include "header/marks.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// Positions in kSharedKeyNames, so the two lists must keep one order: "Gateway" stands at 2 there,
// as kGateway does here. A key added to one alone would send entries to the wrong setting.
enum SharedKey : std::size_t { kLog, kRefused, kGateway, kJournal, kJournalDays };

}  // namespace

void read_folder(const ConfigEntry& entry, std::string& folder, const ConfigEntry*& folder_entry,
                 ConfigRefusals& refusals, ConfigObserver* observer) {
  if (entry.value.empty()) {
    refusals.refuse(entry, single_quoted(entry.key) + " names no folder");
    return;
  }
  folder = entry.value;
  tell_setting(entry, folder_entry, observer);
}

void read_count(const ConfigEntry& entry, CountRange range, int& count,
                const ConfigEntry*& count_entry, ConfigRefusals& refusals,
                ConfigObserver* observer) {
  const std::string& value = entry.value;
  // The length is tested before std::stoi() runs, since a long row of digits would overflow int
  // and throw. With a most of 3650, four characters may pass: "0030" reads as 30, "00030" is
  // refused.
  bool digits = !value.empty() && value.size() <= std::to_string(range.most).size() &&
                value.find_first_not_of("0123456789") == std::string::npos;
  // The -1 for a malformed value fails the range test below as long as range.least is 0 or more.
  int read = digits ? std::stoi(value) : -1;
  if (read < range.least || read > range.most) {
    refusals.refuse(entry, single_quoted(value) + " is no count of " + std::string(range.unit) +
                               " from " + std::to_string(range.least) + " to " +
                               std::to_string(range.most));
    return;
  }
  count = read;
  tell_setting(entry, count_entry, observer);
}

void read_days(const ConfigEntry& entry, int& days, const ConfigEntry*& days_entry,
               ConfigRefusals& refusals, ConfigObserver* observer) {
  read_count(entry, {1, 3650, "days"}, days, days_entry, refusals, observer);
}

void read_gateway_name(const ConfigEntry& entry, std::string& name,
                       const ConfigEntry*& name_entry, ConfigRefusals& refusals,
                       ConfigObserver* observer) {
  if (!is_gateway_name(entry.value) || entry.value.size() > 63) {
    refusals.refuse(entry, single_quoted(entry.value) +
                               " is no gateway name (letters, digits, '.', '-', '_'; at most 63)");
    return;
  }
  name = entry.value;
  tell_setting(entry, name_entry, observer);
}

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
      // find_key() answers with the array's size when it finds nothing. A news server key thus
      // gives true with nothing stored, and an unknown key gives false.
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
  // Only the views are copied, so the text behind `own` must outlive the returned vector.
  std::vector<std::string_view> keys(own.begin(), own.end());
  keys.insert(keys.end(), std::begin(kSharedKeyNames), std::end(kSharedKeyNames));
  keys.insert(keys.end(), std::begin(kNewsServerKeys), std::end(kNewsServerKeys));
  return keys;
}

SettingsLoad end_of_loading(int read_error, const ConfigRefusals& refusals,
                            std::string& refusal, std::string_view mismatch) {
  // A read error outranks refused lines, and those outrank a mismatch. On kLoaded, `refusal` is
  // left as the caller passed it.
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
