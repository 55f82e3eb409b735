/*
 * Moves bytes between the socket, or TLS over it, and a buffer from which lines are handed out as
 * views. start_ never passes scanned_, and scanned_ never passes the buffer's end; read_more()
 * alone adds bytes. await_reply() sets one deadline that the reads after it share, however many
 * there are, so it must be called again for each reply.
 */
#include "nntp/connection.h"

#include <cerrno>

#include "nntp/tls.h"
#include "platform/folder.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Read at a time; a line longer than this grows the buffer to hold it.
constexpr std::size_t kChunk = 16 * 1024;

}  // namespace

// Defined here, where nntp/tls.h is included, because the unique_ptr needs the whole TlsSession
// type to destroy it.
Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

bool Connection::open(const std::string& host, int port, int timeout_ms) {
  timeout_ms_ = timeout_ms;
  // Cleared so that an ETIMEDOUT left by an earlier call is not taken for this one's.
  errno = 0;
  socket_ = platform::connect_tcp(host, port, timeout_ms, failure_);
  timed_out_ = !socket_.is_open() && errno == ETIMEDOUT;
  if (socket_.is_open()) failure_.clear();
  // The server's greeting gets the full time-out, not what connecting left of it.
  await_reply();
  return socket_.is_open();
}

void Connection::adopt(platform::File socket, int timeout_ms) {
  socket_ = std::move(socket);
  timeout_ms_ = timeout_ms;
  await_reply();
}

bool Connection::start_tls(const TlsTrust& trust) {
  // Once the last reply has been given, start_ stands at the buffer's end unless more bytes came
  // with it.
  if (start_ < buffered_.size()) {
    // Whatever came after the reply to STARTTLS came before TLS: nothing of
    // it is read, and the session is not to be trusted.
    buffered_.clear();
    start_ = scanned_ = 0;
    failure_ = "the server sent more than its reply before TLS began (bytes put in on the way?)";
    return false;
  }
  tls_ = TlsSession::start(socket_, trust, timeout_ms_, failure_, tls_refused_);
  return tls_ != nullptr;
}

void Connection::await_reply() {
  deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_);
}

long Connection::read_some(char* buffer, std::size_t size) {
  // Rounded up, so that the last fraction of a millisecond still counts as 1 and not as a
  // time-out.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) {
    timed_out_ = true;
    failure_ = "no answer within the time-out";
    return -1;
  }
  int wait_ms = static_cast<int>(left);
  if (tls_) {
    long count = tls_->read(buffer, size, deadline_, failure_);
    // The text alone tells a time-out under TLS from other errors, so it must stay the same as the
    // one the TLS session sets.
    if (count < 0) timed_out_ = failure_ == "no answer within the time-out";
    return count;
  }
  errno = 0;
  long count = platform::read_timed(socket_, buffer, size, wait_ms);
  if (count < 0) {
    timed_out_ = errno == ETIMEDOUT;
    failure_ = timed_out_ ? "no answer within the time-out" : platform::last_error_text();
  }
  return count;
}

// Appends what the server sent next to the buffer, first dropping what was
// given already.
bool Connection::read_more() {
  // Moves the kept bytes to the front, which ends the life of any view that next_line() gave.
  if (start_ > 0) {
    buffered_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  std::size_t held = buffered_.size();
  buffered_.resize(held + kChunk);
  long count = read_some(buffered_.data() + held, kChunk);
  // Cuts the buffer back to what came; after an error or a close it holds just what it held
  // before.
  buffered_.resize(held + static_cast<std::size_t>(count > 0 ? count : 0));
  if (count == 0) failure_ = "the server closed the connection";
  return count > 0;
}

LineRead Connection::next_line(std::string_view& line, std::size_t longest) {
  for (;;) {
    std::size_t end = buffered_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::size_t length = end - start_;
      // The length test keeps an empty line from looking at the byte before its own start.
      if (length > 0 && buffered_[end - 1] == '\r') --length;
      if (length > longest) {
        // start_ stays, so the line can be asked for again with a higher limit or dropped; the
        // search then resumes right at its LF.
        scanned_ = end;
        return LineRead::kTooLong;
      }
      line = std::string_view(buffered_).substr(start_, length);
      start_ = scanned_ = end + 1;
      return LineRead::kLine;
    }
    scanned_ = buffered_.size();
    // One byte more than the line may hold: its CR.
    if (scanned_ - start_ > longest + 1) return LineRead::kTooLong;
    if (!read_more()) return LineRead::kLost;
  }
}

bool Connection::drop_line() {
  for (;;) {
    // Searches from start_, since the part of the line already scanned has to go too.
    std::size_t end = buffered_.find('\n', start_);
    if (end != std::string::npos) {
      start_ = scanned_ = end + 1;
      return true;
    }
    // Emptied before each read, so a line of any length takes no more than one chunk at a time
    // from here on.
    buffered_.clear();
    start_ = scanned_ = 0;
    if (!read_more()) return false;
  }
}

bool Connection::write(std::string_view bytes) {
  if (tls_) return tls_->write_all(bytes.data(), bytes.size(), failure_);
  errno = 0;
  // Passes the full time-out, whatever is left of the reply's deadline.
  if (platform::write_timed(socket_, bytes.data(), bytes.size(), timeout_ms_)) return true;
  timed_out_ = errno == ETIMEDOUT;
  failure_ = timed_out_ ? "the server took nothing within the time-out"
                        : "cannot write to the server: " + platform::last_error_text();
  return false;
}
