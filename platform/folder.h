// Folders and the files in them, the clock, the host's name
// (platform/folder_posix.cc): with platform.h, the only way the rest of the
// code reaches the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Opens `path` for appending, creating it with mode 0600 where it is
// missing. The result is not open when that fails.
File open_for_appending(const std::string& path);

// The system's reason why the last call of this header's that failed did, as
// strerror(3) words it. Only to be asked right after that call.
std::string last_error_text();

// Makes the directory `path`, mode 0700, where nothing stands there. Returns
// false when it could not be made and no directory stands there. `made`,
// where given, tells whether this call made it.
bool make_directory(const std::string& path, bool* made = nullptr);

// Creates a file of its own, mode 0600, for writing: `stem` and "." and six
// bytes chosen so that no file is there yet. `path` gets its name. The result
// is not open when that fails.
File create_unique_file(const std::string& stem, std::string& path);

// Writes what the system holds of the directory `path` (the names in it) to
// its storage. Returns false when that fails.
bool sync_directory(const std::string& path);

// Gives the file `from` the further name `to` (a hard link), where nothing
// stands at `to`. Returns false when that fails.
bool link_file(const std::string& from, const std::string& to);

// Renames `from` (a file or a directory) to `to`, replacing what stands
// there as rename(2) does. Returns false when that fails.
bool rename_path(const std::string& from, const std::string& to);

// Removes the empty directory `path`. Returns false when that fails.
bool remove_directory(const std::string& path);

// Waits until the time `nanoseconds` (since 1970, as nanoseconds_now() in
// platform/mapped_file.h tells it) has come, a signal that interrupts the
// wait notwithstanding; returns at once when it has. The wait ends when
// the time comes, not on the next second's boundary.
void sleep_until_nanoseconds(std::int64_t nanoseconds);
// The same for the whole second `seconds` since 1970.
void sleep_until(long long seconds);

// A file that holds `bytes` in memory alone, open for reading from its
// start. The result is not open when that fails.
File memory_file(std::string_view bytes);

// Makes `path` the current directory. False when it cannot.
bool change_directory(const std::string& path);

// The time now, in the local time zone: as a date of RFC 5322 ("Thu, 24 Dec
// 2026 20:45:12 +0100"), and as a stamp for a file name ("20261224-204512").
struct LocalTime {
  std::string date;
  std::string stamp;
};
LocalTime local_time_now();

// The time now in seconds since 1970, and a time as RFC 3339 writes it in
// UTC ("2026-12-24T20:45:12Z"), NUL-terminated, without memory from the heap
// or the time zone's file.
long long seconds_now();
struct UtcTime {
  char text[21];
};
UtcTime utc_time(long long seconds);

// The names in the directory `path`, "." and ".." left out, in no order;
// empty when it cannot be read.
std::vector<std::string> directory_names(const std::string& path);

// The names in the directory `path` into `names`, as directory_names()
// gives them. False where it cannot be read, with errno telling why (ENOENT:
// nothing stands there); a FIFO at the name is refused without waiting.
bool read_directory(const std::string& path, std::vector<std::string>& names);

// The name of this host, as the system gives it; empty when it does not.
std::string host_name();

}  // namespace platform
