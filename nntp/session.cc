/*
 * Brings a fresh connection to the point where the caller can send its own commands.
 * start_session() goes through its steps in a fixed order, and the first that fails ends it with a
 * SessionFailure that tells whether a retry may help. A reply code of 0 stands for no reply, so it
 * is tested before the other codes at each step.
 */
#include "nntp/session.h"

#include "nntp/tls.h"

using Kind = SessionFailure::Kind;

// The listed codes concern authentication, encryption or the right to post; others, such as 400,
// may pass with time.
SessionFailure unwanted_reply(const Reply& reply, std::string_view to) {
  if (reply.code == 480 || reply.code == 481 || reply.code == 482 || reply.code == 483 ||
      reply.code == 440) {
    return {Kind::kMisconfigured, std::string(to) + ": " + reply.line, reply.code};
  }
  return {Kind::kTryAgain, std::string(to) + ": " + reply.line, reply.code};
}

SessionFailure connection_lost(const Connection& connection, std::string_view waiting_for) {
  return {Kind::kTryAgain, "no " + std::string(waiting_for) + ": " + connection.failure(), 0};
}

std::optional<SessionFailure> start_session(Connection& connection, NntpClient& nntp,
                                            const ServerSettings& server, SessionFor purpose) {
  TlsTrust trust{server.host, server.ca_file};
  // To be called right after a failed start_tls(), whose outcome it reads from the connection.
  auto tls_failed = [&]() {
    return SessionFailure{connection.tls_refused() ? Kind::kMisconfigured : Kind::kTryAgain,
                          "TLS with the server: " + connection.failure(), 0};
  };
  // With implicit TLS the greeting itself arrives encrypted, so the handshake comes before the
  // first read.
  if (server.tls == ServerSettings::Tls::kImplicit && !connection.start_tls(trust)) {
    return tls_failed();
  }
  Reply greeting = nntp.reply();
  if (greeting.code == 0) return connection_lost(connection, "greeting");
  if (greeting.code != 200 && greeting.code != 201) return unwanted_reply(greeting, "the greeting");

  Reply posting_status = greeting;  // the last of 200 and 201 said
  // A server that only reads takes the command as well, and one that does
  // not know it refuses it (5xx) and goes on all the same.
  if (purpose != SessionFor::kOffering) {
    Reply mode = nntp.command("MODE READER");
    if (mode.code == 0) return connection_lost(connection, "reply to MODE READER");
    // A 400 or 480 ends the session here, while a 500 or 502 leaves the greeting's status
    // standing.
    if (mode.code != 200 && mode.code != 201 && mode.code < 500) {
      return unwanted_reply(mode, "MODE READER");
    }
    if (mode.code == 200 || mode.code == 201) posting_status = mode;
  }
  // Once authenticated, a client may be let post where it could not before.
  if (purpose == SessionFor::kPosting && posting_status.code == 201 && server.user.empty()) {
    // Greeting 200 followed by 201 to MODE READER ends here; 201 followed by 200 goes on. The keys
    // named replace the default ones, since TLS is not at issue.
    return SessionFailure{Kind::kMisconfigured,
                          "the server takes no posts from this client: " + posting_status.line,
                          201, "NewsServer, NewsUser"};
  }
  if (server.tls == ServerSettings::Tls::kStartTls) {
    Reply started = nntp.command("STARTTLS");
    if (started.code == 0) return connection_lost(connection, "reply to STARTTLS");
    if (started.code != 382) {
      // There is no falling back to plain text, so the AUTHINFO commands below are not sent
      // unencrypted where STARTTLS was asked for.
      return SessionFailure{Kind::kMisconfigured, "STARTTLS: " + started.line, started.code};
    }
    if (!connection.start_tls(trust)) return tls_failed();
  }
  if (!server.user.empty()) {
    Reply user = nntp.command("AUTHINFO USER " + server.user);
    if (user.code == 0) return connection_lost(connection, "reply to AUTHINFO USER");
    // 381 asks for the password; a 281 at this point accepts the user without one, and none is
    // sent.
    if (user.code == 381) {
      Reply pass = nntp.command("AUTHINFO PASS " + server.password);
      if (pass.code == 0) return connection_lost(connection, "reply to AUTHINFO PASS");
      if (pass.code != 281) {
        // 502: the command is not permitted here, which no retry mends.
        bool refused = pass.code == 481 || pass.code == 482 || pass.code == 502 || pass.code == 483;
        return SessionFailure{refused ? Kind::kMisconfigured : Kind::kTryAgain,
                              "AUTHINFO: " + pass.line, pass.code};
      }
    } else if (user.code != 281) {
      // Here just 400 is worth a retry, whereas after the password any code not listed above is.
      return SessionFailure{user.code == 400 ? Kind::kTryAgain : Kind::kMisconfigured,
                            "AUTHINFO: " + user.line, user.code};
    }
  }
  return std::nullopt;
}
