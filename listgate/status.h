// listgate status: where a message went and when, what the gateways did in a
// while, and a check for monitoring, from the gateways' journals.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A gateway's journal as status reads it.
struct JournalPlace {
  std::string gateway;  // "lst2grp" or "grp2lst"
  std::string folder;
};

// What to ask of the journals.
struct StatusRequest {
  std::vector<JournalPlace> journals;
  std::string gather_folder;     // where lst2grp's articles wait for their copies
  std::string message_id;        // where this message went; empty: a summary
  long long since = 60 * 60;     // seconds back that a summary or check looks
  bool check = false;            // exit as a monitoring plugin does
  long warn = 5;                 // filed or looping messages that warn ...
  long critical = 20;            // ... and that are critical
  // Articles held for confirmation in the time, less those released or
  // filed since, that warn: posters who do not answer, or a flood.
  long held_warn = 20;
  long long silence = 24 * 60 * 60;  // seconds without a message handed on: critical
};

// Reads "30", "90s", "15m", "1h", "2d" as seconds; nothing when unreadable.
std::optional<long long> parse_duration(const std::string& text);

// Prints what the request asks, reading each journal as a stream; gives the
// exit status: 0, or 1 when the message is in no journal, 2 when a journal
// cannot be read (one line on standard error: a gateway's directory that is
// missing, a folder or day that this user may not read, a day that is not a
// regular file); with `check`, as monitoring plugins do: 0 ok, 1 warning, 2
// critical, 3 unknown (a journal that cannot be read, said on the one line).
int show_status(const StatusRequest& request);
