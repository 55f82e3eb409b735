// The settings of lst2grp-post: the news server's keys of lst2grp's own
// configuration file, with the settings it shares with lst2grp (Log, Refused).
#pragma once

#include <string>

#include "config/config.h"
#include "config/shared_settings.h"
#include "frame/frame.h"
#include "nntp/server_settings.h"

struct PostSettings {
  ServerSettings server;
  SharedSettings shared;  // Log and Refused are lst2grp's, and so are the rest
};

// Reads the configuration at `config_path` into `settings`: kUnreadable when
// it cannot be read, with `refusal` the system's reason, kRefused with `refusal` ("line N: ...") when a value of
// a news server's key is not one that it takes.
SettingsLoad load_post_settings(const std::string& config_path, PostSettings& settings,
                                std::string& refusal, ConfigObserver* observer = nullptr);
