// One connection to a news server: a TCP socket, with TLS over it once
// started, read a line at a time and written whole, every wait bounded by
// the connection's time-out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

// How the server's certificate is checked.
struct TlsTrust {
  std::string host;     // the name the certificate must hold (a name or an address)
  std::string ca_file;  // the certificates to trust; empty: the system's store
};

class TlsSession;

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;

  // Connects to `host` at `port`. False, with failure() set, when it cannot.
  bool open(const std::string& host, int port, int timeout_ms);

  // Starts TLS on the connection and checks the server's certificate. False,
  // with failure() set, when the handshake or the check fails;
  // tls_refused() then tells a certificate refused from a connection lost.
  bool start_tls(const TlsTrust& trust);

  // Reads one line, without its CR LF (a bare LF ends one too). False, with
  // failure() set, when the connection ends or the time runs out first, or
  // the line is longer than 64 KiB.
  bool read_line(std::string& line);

  // Writes all of `bytes`. False, with failure() set, when it cannot.
  bool write(std::string_view bytes);

  const std::string& failure() const { return failure_; }
  bool tls_refused() const { return tls_refused_; }
  bool timed_out() const { return timed_out_; }
  int timeout_ms() const { return timeout_ms_; }

 private:
  long read_some(char* buffer, std::size_t size);

  platform::File socket_;
  std::unique_ptr<TlsSession> tls_;
  int timeout_ms_ = 0;
  std::string buffered_;  // read and not yet given as a line
  std::string failure_;
  bool tls_refused_ = false;
  bool timed_out_ = false;
};
