// Sockets: a TCP connection and the timed reads and writes on it
// (platform/socket_posix.cc): with platform.h, the only way the rest of the
// code reaches the system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The name of this host with its domain: host_name() where it holds a dot,
// else the canonical name that the resolver gives for it (from /etc/hosts
// or the DNS); host_name() where that has no dot either.
std::string fully_qualified_host_name();

// A TCP connection to `host` (a name or a numeric address) at `port`, made
// within `timeout_ms` milliseconds for each address that the name gives, in
// turn. The descriptor is close-on-exec and non-blocking: it is to be read
// and written with the timed calls below. The result is not open when no
// address could be reached; `failure` then says why (a name not found, the
// system's reason for the last address tried, or a time-out).
File connect_tcp(const std::string& host, int port, int timeout_ms, std::string& failure);

// The address that `host` spells where the resolver reads it as a number
// and not a name ("127.0.0.1", and "127.1", "2130706433" or "0x7f.1" too;
// "::1", "fe80::1%eth0"), written as addresses usually are ("127.0.0.1",
// "::1", "fe80::1"); nothing for a name.
std::optional<std::string> numeric_address(const std::string& host);

// Two connected local stream sockets, close-on-exec, `ours` non-blocking as
// connect_tcp() gives it: for a test or a fuzz target that plays the
// server's end in `theirs`. False, with errno set, when they cannot be made.
bool socket_pair(File& ours, File& theirs);

// Waits until `socket` can be read (or written, `for_writing`), at most
// `timeout_ms` milliseconds. Gives false when the time ran out (errno then
// ETIMEDOUT) or the wait failed.
bool wait_ready(const File& socket, bool for_writing, int timeout_ms);

// Reads at most `size` bytes from the non-blocking `socket`, waiting at most
// `timeout_ms` milliseconds for the first of them. Gives their count, 0 when
// the peer closed the connection, -1 on an error or a time-out (errno
// ETIMEDOUT).
long read_timed(File& socket, char* buffer, std::size_t size, int timeout_ms);

// Writes all `size` bytes to the non-blocking `socket`, waiting at most
// `timeout_ms` milliseconds each time that it is full. False on an error, a
// closed connection (never SIGPIPE) or a time-out.
bool write_timed(File& socket, const char* data, std::size_t size, int timeout_ms);

// Whether the open file `file` may be read by its owner alone: no permission
// bit for its group or others. False too when that cannot be told.
bool readable_by_owner_only(const File& file);

// Whether the open file `file` belongs to the user that this process runs
// as, or to root: no other user can have changed it. False too when that
// cannot be told.
bool owned_by_this_user_or_root(const File& file);

}  // namespace platform
