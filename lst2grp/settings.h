// The settings of lst2grp, from its configuration file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

// One route from a mailing list to a newsgroup, from one "List" line: a line
// that begins with `header_name` and a white-space byte, and holds
// `match_text` after them, selects `newsgroup`.
struct ListRoute {
  std::string match_text;
  std::string header_name;  // with its colon where it has one
  std::string newsgroup;
  std::size_t line = 0;  // the configuration line it comes from
};

struct ListSettings {
  // In the order of their "List" lines; the last one is tried first.
  std::vector<ListRoute> routes;
  // A leading "[tag]" is stripped from the subject ("ClearSubject Yes").
  bool clear_subject = false;
  // The posting command ("Msg2Echo"); without it "msg2echo" is run.
  std::optional<std::string> handoff_command;
  // One line a run to the system logger ("Log syslog").
  bool log_to_system = false;
};

// Reads the configuration at `config_path` into `settings`. Returns false
// when the file cannot be read or memory runs out while it is read or the
// settings are made; `settings` is then incomplete and only to be dropped.
// A "List" line with fewer than three tokens, or a token longer than 127 bytes,
// is ignored. `observer`, where there is one, is told what became of each
// line.
bool load_list_settings(const std::string& config_path, ListSettings& settings,
                        ConfigObserver* observer = nullptr);
