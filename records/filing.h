// Filing: a message that a gateway will not hand off goes whole into a file
// of its own in a folder, after the lines that say when and why, so that an
// administrator can read it and pass it on once the cause is mended:
//
//   Refused: Thu, 24 Dec 2026 10:13:55 +0100
//   Reason: no route matched the message
//
//   (the message, byte for byte)
#pragma once

#include <span>
#include <string>
#include <string_view>

// How file_message() ended.
struct Filing {
  bool filed = false;
  std::string path;     // the file, when filed: FOLDER/YYYYMMDD-HHMMSS.XXXXXX
  std::string failure;  // when not filed: what failed, with the system's reason
};

// Files the file `message_name` in `folder`, made where it is missing, with
// `reason` (one line). The file is created with mode 0600, written through
// `buffer` and synced to storage, and so is the folder (and the folder's
// parent, where the folder was made), before it counts as filed; a file that
// could not be written whole is removed.
Filing file_message(const std::string& folder, std::string_view reason,
                    const char* message_name, std::span<char> buffer);

// Files `message`, held in memory, in `folder` as file_message() does.
Filing file_message_bytes(const std::string& folder, std::string_view reason,
                          std::string_view message);
