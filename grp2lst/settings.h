// The settings of grp2lst, from its configuration file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

// One route from a newsgroup to a mailing list, from one "List" line.
struct GroupRoute {
  std::string newsgroup;  // compared whole and byte for byte
  std::string address;    // the list's mail address, given to the command
  std::size_t line = 0;   // the configuration line it comes from
};

struct GroupSettings {
  // In the order of their "List" lines; the last one is tried first.
  std::vector<GroupRoute> routes;
  // The delivery command (the last "RMail" line, an empty value too);
  // without it "rmail" is run.
  std::optional<std::string> handoff_command;
  // One line a run to the system logger ("Log syslog").
  bool log_to_system = false;
};

// Reads the configuration at `config_path` into `settings`. Returns false
// when the file cannot be read or memory runs out while it is read or the
// settings are made; `settings` is then incomplete and only to be dropped.
// A "List" line with fewer than two tokens, or a token longer than 127 bytes,
// is ignored. `observer`, where there is one, is told what became of each
// line.
bool load_group_settings(const std::string& config_path, GroupSettings& settings,
                         ConfigObserver* observer = nullptr);
