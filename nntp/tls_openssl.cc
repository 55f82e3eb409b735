// TLS through the system's OpenSSL (libssl): its library headers are
// included here and nowhere else.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <optional>

#include "nntp/tls.h"
#include "platform/folder.h"
#include "platform/shared_file.h"
#include "platform/socket.h"

namespace {

// With these deleters every early return of start() frees what was set up so far.
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The library's reason for the last failure, or `fallback`.
std::string library_error(std::string fallback) {
  // Takes the oldest entry of the thread's error queue; the rest is cleared below, so that it does
  // not turn up as the reason for a later failure. 0 means the queue is empty.
  unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// The certificates in the file `path` (PEM, as a CA bundle holds them, with
// any revocation lists), added to those that `context` trusts. The file is
// opened as any that the administrator names, without waiting for what
// stands there and only where it is a regular file, and read up to a bound:
// the library's own loading would wait for a FIFO for ever. False, with
// `failure`, where it cannot be read or holds no certificate.
bool trust_certificates_in(SSL_CTX* context, const std::string& path, std::string& failure) {
  // Debian's bundle of every public authority is some 200 KiB.
  constexpr std::size_t kMostCertificateBytes = 16 << 20;
  platform::File file =
      platform::open_shared_file(path, platform::SharedUse::kReadThroughLink, failure);
  std::string bytes;
  if (!file.is_open() || !platform::read_bounded(file, kMostCertificateBytes, bytes, failure)) {
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> input(
      BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
  STACK_OF(X509_INFO)* found =
      input ? PEM_X509_INFO_read_bio(input.get(), nullptr, nullptr, nullptr) : nullptr;
  if (found == nullptr) {
    failure = library_error("no certificate");
    return false;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int trusted = 0;
  for (int i = 0; i < sk_X509_INFO_num(found); ++i) {
    X509_INFO* info = sk_X509_INFO_value(found, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++trusted;
    if (info->crl != nullptr) X509_STORE_add_crl(store, info->crl);
  }
  sk_X509_INFO_pop_free(found, X509_INFO_free);
  if (trusted == 0) failure = library_error("no certificate");
  return trusted > 0;
}

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Makes the handshake check that the certificate names `host`: the address
// that it spells where it is one (in whatever form the resolver took it),
// else the name, which the server is also told. False when the check
// cannot be set: the handshake must then not go on.
bool check_name(SSL* ssl, const std::string& host) {
  if (std::optional<std::string> address = platform::numeric_address(host)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address->c_str()) == 1;
  }
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace

struct TlsSession::State {
  std::unique_ptr<SSL_CTX, ContextFree> context;
  std::unique_ptr<SSL, SslFree> ssl;
  platform::File* socket = nullptr;
  int timeout_ms = 0;

  // Waits for what the library asked for after `result`; false, with
  // `failure` set, when it failed otherwise or the time ran out.
  bool wait_after(int result, int wait_ms, std::string& failure) {
    int error = SSL_get_error(ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (wait_ms > 0 && platform::wait_ready(*socket, error == SSL_ERROR_WANT_WRITE, wait_ms)) {
        return true;
      }
      if (wait_ms <= 0) errno = ETIMEDOUT;
      failure = errno == ETIMEDOUT ? "no answer within the time-out" : platform::last_error_text();
      return false;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
      failure = "the server closed the connection";
    } else if (error == SSL_ERROR_SYSCALL) {
      failure = errno != 0 ? platform::last_error_text() : "the server closed the connection";
    } else {
      failure = library_error("TLS failed");
    }
    return false;
  }
};

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsSession::~TlsSession() = default;

std::unique_ptr<TlsSession> TlsSession::start(platform::File& socket, const TlsTrust& trust,
                                              int timeout_ms, std::string& failure, bool& refused) {
  refused = false;
  auto state = std::make_unique<State>();
  state->socket = &socket;
  state->timeout_ms = timeout_ms;
  state->context.reset(SSL_CTX_new(TLS_client_method()));
  if (!state->context) {
    failure = library_error("cannot set up TLS");
    return nullptr;
  }
  SSL_CTX* context = state->context.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  std::string why;
  bool trusted;
  if (trust.ca_file.empty()) {
    trusted = SSL_CTX_set_default_verify_paths(context) == 1;
    if (!trusted) why = library_error("no certificate");
  } else {
    trusted = trust_certificates_in(context, trust.ca_file, why);
  }
  if (!trusted) {
    refused = true;
    failure = "cannot read the certificates to trust" +
              (trust.ca_file.empty() ? std::string() : " in '" + trust.ca_file + "'") + ": " + why;
    return nullptr;
  }
  state->ssl.reset(SSL_new(context));
  SSL* ssl = state->ssl.get();
  if (ssl == nullptr || SSL_set_fd(ssl, socket.descriptor()) != 1) {
    failure = library_error("cannot set up TLS");
    return nullptr;
  }
  // The certificate must name the server as the configuration does.
  if (!check_name(ssl, trust.host)) {
    refused = true;
    failure = "cannot check the server's certificate for '" + trust.host +
              "': " + library_error("not a name or an address");
    return nullptr;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(ssl);
    if (result == 1) break;
    long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
      refused = true;
      failure = std::string("the server's certificate is refused: ") +
                X509_verify_cert_error_string(verified);
      return nullptr;
    }
    if (!state->wait_after(result, milliseconds_left(deadline), failure)) {
      failure = "TLS handshake failed: " + failure;
      return nullptr;
    }
  }
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(state)));
}

long TlsSession::read(char* buffer, std::size_t size, Clock::time_point deadline,
                      std::string& failure) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    std::size_t count = 0;
    int result = SSL_read_ex(state_->ssl.get(), buffer, size, &count);
    if (result == 1) return static_cast<long>(count);
    if (SSL_get_error(state_->ssl.get(), result) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!state_->wait_after(result, milliseconds_left(deadline), failure)) return -1;
  }
}

bool TlsSession::write_all(const char* data, std::size_t size, std::string& failure) {
  while (size > 0) {
    ERR_clear_error();
    errno = 0;
    std::size_t count = 0;
    int result = SSL_write_ex(state_->ssl.get(), data, size, &count);
    if (result == 1) {
      data += count;
      size -= count;
      continue;
    }
    if (!state_->wait_after(result, state_->timeout_ms, failure)) return false;
  }
  return true;
}
