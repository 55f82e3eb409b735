/*
 * Asks the news server, over one reading session, whether it still has a given article. The first
 * question loads the server settings and the password, connects and starts the session; later
 * questions reuse it. A failed connection, or a STAT that gets no reply, sets failed_, and from
 * then on the answer is kUnknown with no further network traffic, so a sweep with many delayed
 * articles does not wait out a timeout for each. The destructor closes a started session with
 * QUIT.
 */
#include "grp2lst/screen_news.h"

#include "frame/diagnostics.h"
#include "nntp/client.h"
#include "nntp/connection.h"
#include "nntp/session.h"

struct NewsPresence::Session {
  ServerSettings server;
  Connection connection;
  // Made from `connection` and declared after it, so that it is destroyed first.
  std::unique_ptr<NntpClient> nntp;
};

SettingsLoad load_server_settings(const std::string& config_path, ServerSettings& server,
                                  std::string& refusal) {
  ConfigRefusals refusals(nullptr);
  NewsServerReader reader(server, refusals, nullptr);
  int error = use_config_entries(config_path, nullptr, refusals,
                                 [&](const ConfigEntry& entry) { reader.read(entry); });
  return end_of_loading(error, refusals, refusal, reader.mismatch());
}

NewsPresence::NewsPresence(std::string config_path) : config_path_(std::move(config_path)) {}
NewsPresence::~NewsPresence() {
  if (session_ && session_->nntp) session_->nntp->send_command("QUIT");
}

bool NewsPresence::connect() {
  auto session = std::make_unique<Session>();
  std::string failure;
  if (load_server_settings(config_path_, session->server, failure) != SettingsLoad::kLoaded ||
      !read_password(session->server, failure)) {
    report("Couldn't ask the news server whether delayed articles are still there: %s",
           failure.c_str());
    return false;
  }
  const ServerSettings& server = session->server;
  if (!session->connection.open(server.host, server.port_or_default(), server.timeout_ms)) {
    report("Couldn't reach the news server to ask for delayed articles: %s",
           session->connection.failure().c_str());
    return false;
  }
  session->nntp = std::make_unique<NntpClient>(session->connection);
  if (std::optional<SessionFailure> failed = start_session(session->connection, *session->nntp,
                                                             server, SessionFor::kReading)) {
    report("Couldn't ask news server %s for delayed articles: %s", server.name().c_str(),
           failed->text.c_str());
    return false;
  }
  // Kept only once the session has started: a failed attempt drops its connection with the local
  // pointer, and the destructor then has no QUIT to send.
  session_ = std::move(session);
  return true;
}

ArticlePresence NewsPresence::operator()(std::string_view message_id) {
  if (failed_) return ArticlePresence::kUnknown;
  if (!session_ && !connect()) {
    failed_ = true;
    return ArticlePresence::kUnknown;
  }
  Reply reply = session_->nntp->command("STAT " + std::string(message_id));
  if (reply.code == 223) return ArticlePresence::kThere;
  // No such article: cancelled, superseded, or expired already.
  if (reply.code == 430) return ArticlePresence::kGone;
  report("STAT %.*s: %s; the delayed article waits for the next sweep",
         static_cast<int>(message_id.size()), message_id.data(),
         reply.code == 0 ? "no reply" : reply.line.c_str());
  // Code 0 means that no reply came, so nothing more is asked. After another unexpected code the
  // session stays in use for the next article.
  if (reply.code == 0) failed_ = true;
  return ArticlePresence::kUnknown;
}
