// TCP connections with a time-out on every wait, for the news client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace platform {

namespace {

// A server that writes a reply in pieces (a multi-line reply, a TLS record
// and the next) waits, under Nagle's rule, for the first piece's
// acknowledgement, which a delayed acknowledgement would hold back some
// 40 ms: while waiting for a reply, acknowledge at once. A socket that is not
// TCP refuses, which changes nothing.
void acknowledge_at_once(int fd) {
  // Linux can go back to delayed acknowledgements by itself, so setting this once per connection
  // would not do: it is set again before each wait for input and at each timed read.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool poll_ready(int fd, bool for_writing, int timeout_ms) {
  if (!for_writing) acknowledge_at_once(fd);
  struct pollfd waited {};
  waited.fd = fd;
  waited.events = for_writing ? POLLOUT : POLLIN;
  for (;;) {
    int ready = ::poll(&waited, 1, timeout_ms);
    // An error or a hang-up counts as ready too. True means that the next call will not block, not
    // that it will succeed, and that call then reports the error.
    if (ready > 0) return true;
    if (ready == 0) {
      // poll() sets no errno when the time runs out, and callers build their message from errno.
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Connects the non-blocking `fd` to `address` within `timeout_ms`.
bool connect_within(int fd, const struct addrinfo& address, int timeout_ms) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return true;
  // An interrupted connect() goes on in the background just as one in progress does, so both are
  // waited for; a second connect() would only report that one is under way.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!poll_ready(fd, true, timeout_ms)) return false;
  // Writable means that the attempt has ended, well or badly; SO_ERROR tells which. A refused port
  // ends the wait at once, with ECONNREFUSED here, which goes into errno for connect_tcp() to put
  // into words.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

bool wait_ready(const File& socket, bool for_writing, int timeout_ms) {
  return poll_ready(socket.descriptor(), for_writing, timeout_ms);
}

File connect_tcp(const std::string& host, int port, int timeout_ms, std::string& failure) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int looked_up = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) {
    // getaddrinfo() returns codes of its own, which strerror() would misread.
    failure = "cannot find '" + host + "': " + ::gai_strerror(looked_up);
    return File();
  }
  // Freed also where a failure's text runs out of memory.
  std::unique_ptr<struct addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // Stands only if the list is empty: each address that fails puts its own reason here, so the
  // last one is reported.
  failure = "no address for '" + host + "'";
  for (struct addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // Both flags are set as the socket is made, which leaves no moment when a program started by
    // another thread could inherit it.
    File socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         address->ai_protocol));
    if (!socket.is_open()) {
      failure = "cannot make a socket: " + last_error_text();
      continue;
    }
    if (connect_within(socket.descriptor(), *address, timeout_ms)) return socket;
    failure = "cannot connect to " + host + ":" + service + ": " + last_error_text();
  }
  return File();
}

std::string fully_qualified_host_name() {
  std::string name = host_name();
  if (name.empty() || name.find('.') != std::string::npos) return name;
  struct addrinfo hints {};
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return name;
  std::unique_ptr<struct addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
  // getaddrinfo() puts the canonical name into the first entry only. Where it is null, the empty
  // string has no dot, and the short name is returned.
  std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : "";
  return canonical.find('.') != std::string::npos ? canonical : name;
}

std::optional<std::string> numeric_address(const std::string& host) {
  char text[INET6_ADDRSTRLEN];
  if (host.find(':') != std::string::npos) {
    struct in6_addr address6 {};
    // inet_pton() takes no zone, so "fe80::1%eth0" is cut to "fe80::1"; without a '%' the whole
    // text stays.
    std::string bare = host.substr(0, host.find('%'));
    if (::inet_pton(AF_INET6, bare.c_str(), &address6) != 1) return std::nullopt;
    return std::string(::inet_ntop(AF_INET6, &address6, text, sizeof text));
  }
  // The forms that inet_aton() takes are those that the resolver reads as
  // an address before it looks for a name.
  struct in_addr address {};
  if (::inet_aton(host.c_str(), &address) == 0) return std::nullopt;
  return std::string(::inet_ntop(AF_INET, &address, text, sizeof text));
}

bool socket_pair(File& ours, File& theirs) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  ours = File(ends[0]);
  theirs = File(ends[1]);
  // Only this end is changed; `theirs` keeps blocking.
  return ::fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0;
}

long read_timed(File& socket, char* buffer, std::size_t size, int timeout_ms) {
  acknowledge_at_once(socket.descriptor());
  for (;;) {
    // Read first and wait only when nothing is there, so bytes that have already arrived cost no
    // poll().
    ssize_t count = ::recv(socket.descriptor(), buffer, size, 0);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_ready(socket, false, timeout_ms)) return -1;
  }
}

bool write_timed(File& socket, const char* data, std::size_t size, int timeout_ms) {
  while (size > 0) {
    ssize_t count = ::send(socket.descriptor(), data, size, MSG_NOSIGNAL);
    if (count >= 0) {
      // send() may take only a part: of 10 bytes it takes 4, say, and the next round offers the
      // other 6.
      data += count;
      size -= static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(socket, true, timeout_ms)) return false;
  }
  return true;
}

bool readable_by_owner_only(const File& file) {
  struct stat status {};
  if (::fstat(file.descriptor(), &status) != 0) return false;
  // Mode 0600 leaves no bit under this mask; 0640 leaves the group's read bit and gives false.
  return (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool owned_by_this_user_or_root(const File& file) {
  struct stat status {};
  if (::fstat(file.descriptor(), &status) != 0) return false;
  return status.st_uid == ::geteuid() || status.st_uid == 0;
}

}  // namespace platform
