// TLS over a connected socket, through the system's OpenSSL: the only file
// that knows the library is tls_openssl.cc.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/platform.h"

// How the server's certificate is checked.
struct TlsTrust {
  std::string host;     // the name the certificate must hold (a name or an address)
  std::string ca_file;  // the certificates to trust; empty: the system's store
};

class TlsSession {
 public:
  // Runs the client's handshake on `socket` (non-blocking), checking the
  // server's certificate chain against `trust` and its name against
  // trust.host. Nothing, with `failure` set and `refused` true when the
  // certificate was refused, when it fails.
  static std::unique_ptr<TlsSession> start(platform::File& socket, const TlsTrust& trust,
                                           int timeout_ms, std::string& failure, bool& refused);
  ~TlsSession();

  // As platform::read_timed(), through TLS, waiting until `deadline` at
  // most; `failure` says why it failed.
  long read(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline,
            std::string& failure);
  // As platform::write_timed(), through TLS.
  bool write_all(const char* data, std::size_t size, std::string& failure);

  struct State;

 private:
  explicit TlsSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
