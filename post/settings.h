// The settings of lst2grp-post: the news server's keys of lst2grp's own
// configuration file, with its Log and Refused.
#pragma once

#include <string>

#include "config/config.h"
#include "frame/frame.h"
#include "nntp/posting.h"

struct PostSettings {
  ServerSettings server;
  std::string password_file;  // "NewsPasswordFile": the password for NewsUser
  bool log_to_system = false;              // "Log syslog"
  std::string refused_folder = "refused";  // "Refused"
};

// Reads the configuration at `config_path` into `settings`: kUnreadable when
// it cannot be read, with `refusal` the system's reason, kRefused with `refusal` ("line N: ...") when a value of
// a news server's key is not one that it takes.
SettingsLoad load_post_settings(const std::string& config_path, PostSettings& settings,
                                std::string& refusal, ConfigObserver* observer = nullptr);
