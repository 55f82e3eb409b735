/*
 * Carries a byte stream to and from the server and cuts what arrives into lines. open() has to
 * come first; once start_tls() succeeds, reads and writes go through the TLS session instead of
 * the plain socket. Bytes received past the end of a line stay in buffered_ for the next
 * read_line(), so replies that come in pieces, or several in one piece, are still given one line
 * at a time.
 */
#include "nntp/connection.h"

#include <cerrno>

#include "nntp/tls.h"

namespace {

constexpr std::size_t kLongestLine = 64 * 1024;

}  // namespace

// These are defined where TlsSession is a complete type, which unique_ptr needs to destroy it.
Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

bool Connection::open(const std::string& host, int port, int timeout_ms) {
  timeout_ms_ = timeout_ms;
  // Cleared so that a time-out left in errno by an earlier call is not taken for this one's.
  errno = 0;
  socket_ = platform::connect_tcp(host, port, timeout_ms, failure_);
  timed_out_ = !socket_.is_open() && errno == ETIMEDOUT;
  return socket_.is_open();
}

bool Connection::start_tls(const TlsTrust& trust) {
  tls_ = TlsSession::start(socket_, trust, timeout_ms_, failure_, tls_refused_);
  return tls_ != nullptr;
}

long Connection::read_some(char* buffer, std::size_t size) {
  if (tls_) return tls_->read(buffer, size, failure_);
  errno = 0;
  long count = platform::read_timed(socket_, buffer, size, timeout_ms_);
  if (count < 0) {
    timed_out_ = errno == ETIMEDOUT;
    failure_ = timed_out_ ? "no answer within the time-out" : platform::last_error_text();
  }
  return count;
}

bool Connection::read_line(std::string& line) {
  for (;;) {
    std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      // For "200 ok\r\n", end is 7 and length 6, and 8 bytes leave the buffer.
      std::size_t length = end > 0 && buffered_[end - 1] == '\r' ? end - 1 : end;
      line.assign(buffered_, 0, length);
      buffered_.erase(0, end + 1);
      return true;
    }
    // Looked at only while no line end is buffered, so the buffer holds at most 64 KiB and one
    // chunk.
    if (buffered_.size() > kLongestLine) {
      failure_ = "a reply line longer than 64 KiB";
      return false;
    }
    char chunk[4096];
    long count = read_some(chunk, sizeof chunk);
    if (count == 0) failure_ = "the server closed the connection";
    if (count <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(count));
  }
}

bool Connection::write(std::string_view bytes) {
  if (tls_) return tls_->write_all(bytes.data(), bytes.size(), failure_);
  errno = 0;
  if (platform::write_timed(socket_, bytes.data(), bytes.size(), timeout_ms_)) return true;
  timed_out_ = errno == ETIMEDOUT;
  failure_ = timed_out_ ? "the server took nothing within the time-out"
                        : "cannot write to the server: " + platform::last_error_text();
  return false;
}
