#include "nntp/posting.h"

#include <string_view>

#include "nntp/client.h"
#include "nntp/connection.h"
#include "nntp/session.h"

namespace {

using Kind = PostOutcome::Kind;

constexpr std::size_t kLongestActiveList = 1024 * 1024;

PostOutcome outcome(Kind kind, std::string text, int reply = 0) {
  return {kind, std::move(text), reply};
}

PostOutcome from_session(SessionFailure failure) {
  return outcome(failure.kind == SessionFailure::Kind::kMisconfigured ? Kind::kMisconfigured
                                                                      : Kind::kTryAgain,
                 std::move(failure.text), failure.reply);
}

// The connection failed: the server went away or fell silent.
PostOutcome lost(const Connection& connection, std::string_view waiting_for) {
  return from_session(connection_lost(connection, waiting_for));
}

// A reply that ends the session before the article went.
PostOutcome unwanted(const Reply& reply, std::string_view to) {
  return from_session(unwanted_reply(reply, to));
}

// A 441 of INN's nnrpd may carry the reply that its own server gave
// ("441 435 Duplicate", "441 436 Can't write history").
int passed_on_code(const Reply& reply) {
  std::string_view line = reply.line;
  if (line.size() < 7 || line[3] != ' ') return 0;
  std::string_view inner = line.substr(4, 3);
  for (char byte : inner) {
    if (byte < '0' || byte > '9') return 0;
  }
  if (line.size() > 7 && line[7] != ' ') return 0;
  return (inner[0] - '0') * 100 + (inner[1] - '0') * 10 + (inner[2] - '0');
}

// What the reply to the article itself says.
PostOutcome judge_article_reply(const Reply& reply, const Connection& connection,
                                ServerSettings::Method method) {
  if (reply.code == 0) return lost(connection, "reply to the article");
  bool post = method == ServerSettings::Method::kPost;
  if (reply.code == (post ? 240 : 235)) return outcome(Kind::kPosted, reply.line, reply.code);
  if (reply.code == 441 || reply.code == 437) {
    int inner = passed_on_code(reply);
    if (inner == 435 || (reply.code == 437 && reply.line.find("uplicate") != std::string::npos)) {
      return outcome(Kind::kAlreadyThere, reply.line, reply.code);
    }
    if (inner == 400 || inner == 403 || inner == 436) {
      return outcome(Kind::kTryAgain, reply.line, reply.code);
    }
    return outcome(Kind::kRefused, reply.line, reply.code);
  }
  return unwanted(reply, "the article");
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

// The groups among `groups` that the server's active list marks moderated,
// from "LIST ACTIVE"; false, with `failed` set, when the server cannot tell.
bool find_moderated(NntpClient& nntp, const Connection& connection,
                    const std::vector<std::string>& groups, std::vector<std::string>& moderated,
                    PostOutcome& failed) {
  Reply listed = nntp.command("LIST ACTIVE " + joined(groups, ","));
  if (listed.code == 0) {
    failed = lost(connection, "reply to LIST ACTIVE");
    return false;
  }
  if (listed.code != 215) {
    failed = unwanted(listed, "LIST ACTIVE");
    return false;
  }
  std::vector<std::string> lines;
  // The lines of the article's groups alone: a few bytes each.
  if (nntp.read_data(lines, kLongestActiveList) != DataEnd::kComplete) {
    failed = lost(connection, "end of the active list");
    return false;
  }
  for (const std::string& line : lines) {
    std::size_t name_end = line.find(' ');
    std::size_t flag = line.find_last_of(' ');
    if (name_end == std::string::npos || flag + 1 >= line.size()) continue;
    if (line[flag + 1] == 'm') moderated.push_back(line.substr(0, name_end));
  }
  return true;
}

PostOutcome session(Connection& connection, const ServerSettings& server,
                    const ArticleToPost& article) {
  NntpClient nntp(connection);
  bool post = server.method == ServerSettings::Method::kPost;
  // Articles are posted in reading mode.
  if (std::optional<SessionFailure> failed = start_session(connection, nntp, server, post)) {
    return from_session(std::move(*failed));
  }

  std::string approved;
  if (post) {
    std::vector<std::string> moderated;
    PostOutcome failed;
    if (!find_moderated(nntp, connection, article.newsgroups, moderated, failed)) return failed;
    if (!moderated.empty()) {
      if (article.approver.empty()) {
        return outcome(Kind::kRefused, joined(moderated, ", ") +
                                           " is moderated: the server would mail the article to "
                                           "the moderator; -a APPROVER posts it");
      }
      approved = "Approved: " + article.approver + "\n";
    }
  }

  Reply go_ahead = nntp.command(post ? std::string("POST") : "IHAVE " + article.message_id);
  if (go_ahead.code == 0) return lost(connection, post ? "reply to POST" : "reply to IHAVE");
  if (!post && go_ahead.code == 435) return outcome(Kind::kAlreadyThere, go_ahead.line, 435);
  if (!post && go_ahead.code == 436) return outcome(Kind::kTryAgain, go_ahead.line, 436);
  if (go_ahead.code == 440) {
    return outcome(Kind::kMisconfigured, "POST: " + go_ahead.line, go_ahead.code);
  }
  if (go_ahead.code != (post ? 340 : 335)) return unwanted(go_ahead, post ? "POST" : "IHAVE");

  std::string text = article.header;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += approved;
  text += article.body.empty() ? std::string_view("\n") : std::string_view(article.body);
  if (!nntp.send_article(text)) return lost(connection, "end of the article's transfer");
  PostOutcome judged = judge_article_reply(nntp.reply(), connection, server.method);
  // The outcome stands whatever becomes of the goodbye, which is not waited
  // for.
  nntp.send_command("QUIT");
  return judged;
}

}  // namespace

PostOutcome post_article(const ServerSettings& server, const ArticleToPost& article) {
  Connection connection;
  if (!connection.open(server.host, server.port_or_default(), server.timeout_ms)) {
    return outcome(Kind::kTryAgain, "news server not reached: " + connection.failure());
  }
  return session(connection, server, article);
}
