// The start of a session with a news server, the same for posting and for
// reading: connection, greeting, reading mode, TLS and authentication as
// the server settings ask.
#pragma once

#include <optional>
#include <string>

#include "nntp/client.h"
#include "nntp/connection.h"
#include "nntp/server_settings.h"

// Why a session could not be had.
struct SessionFailure {
  enum class Kind {
    kTryAgain,       // the server unreachable, busy, silent or gone
    kMisconfigured,  // authentication or TLS failed, as the configuration set them
  };
  Kind kind = Kind::kTryAgain;
  std::string text;  // the server's reply line, or what went wrong
  int reply = 0;     // the reply code that decided, 0 when none came
  // Where misconfigured: the keys whose values do not fit the server.
  std::string keys = kSessionKeys;

  static constexpr const char* kSessionKeys = "NewsTLS, NewsCAFile, NewsUser, NewsPasswordFile";
};

// What the session is for.
enum class SessionFor {
  kPosting,   // POST, in reading mode: the server must let this client post
  kOffering,  // IHAVE, as a peer
  kReading,   // ARTICLE and the rest, in reading mode
};

// The connection failed: the server went away or fell silent while
// `waiting_for` was awaited.
SessionFailure connection_lost(const Connection& connection, std::string_view waiting_for);

// A reply that ends the session where `to` was asked for: misconfigured
// when the server will not let this client in as configured (no retry mends
// that), else to be tried again.
SessionFailure unwanted_reply(const Reply& reply, std::string_view to);

// On a connected `connection`: reads the greeting, asks for reading mode
// where `purpose` reads or posts (a server that also takes articles from
// its peers, INN's innd, switches to the side where articles are read and
// posted), starts TLS and authenticates as `server` says. Nothing when the
// session is ready for the next command. For posting without
// authentication, a server that says it takes no posts (201) is a
// misconfiguration, found before the article is offered.
std::optional<SessionFailure> start_session(Connection& connection, NntpClient& nntp,
                                            const ServerSettings& server, SessionFor purpose);
