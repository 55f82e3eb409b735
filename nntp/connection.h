// One connection to a news server: a TCP socket, with TLS over it once
// started, read a line at a time and written whole. Each reply of the
// server, its data too, must come within the connection's time-out from
// the moment it is awaited: a server that trickles a byte at a time holds
// a run no longer than one that says nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Declared by the TLS side (nntp/tls.h), which lies below the connection.
struct TlsTrust;
class TlsSession;

// What reading a line came to.
enum class LineRead {
  kLine,     // a whole line came
  kLost,     // the connection ended, failed or the reply's time ran out first
  kTooLong,  // the line is longer than the reader takes; it stays unread
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;

  // Connects to `host` at `port`. False, with failure() set, when it cannot.
  bool open(const std::string& host, int port, int timeout_ms);

  // Takes `socket`, connected and non-blocking, as the connection (for a
  // test, or a fuzz target, that holds the server's end).
  void adopt(platform::File socket, int timeout_ms);

  // Starts TLS on the connection and checks the server's certificate. False,
  // with failure() set, when the handshake or the check fails, or the
  // server sent anything past the reply that preceded it (the bytes that an
  // attacker on the path would put before the handshake, to be read as if
  // they came over TLS); tls_refused() then tells a certificate refused
  // from a connection lost.
  bool start_tls(const TlsTrust& trust);

  // Starts the time of the next reply: it, and the data of a multi-line
  // reply, must have come within the time-out from now.
  void await_reply();

  // Reads one line, without its CR LF (a bare LF ends one too), of at most
  // `longest` bytes. `line` points into the connection's buffer and holds
  // until the next read. failure() says why one is not kLine.
  LineRead next_line(std::string_view& line, std::size_t longest);

  // Drops the rest of a line that next_line() found too long, through its
  // line end. False, with failure() set, when the connection is lost first.
  bool drop_line();

  // Writes all of `bytes`. False, with failure() set, when it cannot.
  bool write(std::string_view bytes);

  // Records why the session cannot go on, where the bytes came but make no
  // sense (a line that is not a reply, data beyond its bound).
  void note_failure(std::string why) { failure_ = std::move(why); }

  const std::string& failure() const { return failure_; }
  bool tls_refused() const { return tls_refused_; }
  bool timed_out() const { return timed_out_; }
  int timeout_ms() const { return timeout_ms_; }

 private:
  long read_some(char* buffer, std::size_t size);
  bool read_more();

  platform::File socket_;
  std::unique_ptr<TlsSession> tls_;
  int timeout_ms_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffered_;    // read; what precedes start_ is given already
  std::size_t start_ = 0;   // where the next line begins
  std::size_t scanned_ = 0; // up to where no line end was found
  std::string failure_;
  bool tls_refused_ = false;
  bool timed_out_ = false;
};
