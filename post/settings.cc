/*
 * Offers each configuration entry to the news server's reader first, and to the shared reader only
 * when that returns false; both work with the same refusals.
 */
#include "post/settings.h"

SettingsLoad load_post_settings(const std::string& config_path, PostSettings& settings,
                                std::string& refusal, ConfigObserver* observer) {
  ConfigRefusals refusals(observer);
  NewsServerReader server(settings.server, refusals, observer);
  SharedSettingsReader shared(settings.shared, refusals, observer);
  int error = use_config_entries(config_path, observer, refusals, [&](const ConfigEntry& entry) {
    // lst2grp's own keys, and others, are left alone.
    if (!server.read(entry)) shared.read(entry);
  });
  // The mismatch is asked for last, after the server's reader has been offered the entries.
  return end_of_loading(error, refusals, refusal, server.mismatch());
}
