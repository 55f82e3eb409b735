#include "nntp/posting.h"

#include <string_view>

#include "nntp/client.h"
#include "nntp/connection.h"
#include "nntp/session.h"
#include "text/text.h"

namespace {

using Kind = PostOutcome::Kind;

constexpr std::size_t kLongestActiveList = 1024 * 1024;

PostOutcome outcome(Kind kind, std::string text, int reply = 0) {
  return {kind, std::move(text), reply, kind == Kind::kMisconfigured ? SessionFailure::kSessionKeys : ""};
}

// Misconfigured: the server will not take the article as `keys` set it up.
PostOutcome misconfigured(std::string text, int reply, std::string keys) {
  return {Kind::kMisconfigured, std::move(text), reply, std::move(keys)};
}

PostOutcome from_session(SessionFailure failure) {
  if (failure.kind == SessionFailure::Kind::kMisconfigured) {
    return misconfigured(std::move(failure.text), failure.reply, std::move(failure.keys));
  }
  return outcome(Kind::kTryAgain, std::move(failure.text), failure.reply);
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
  // The outer code and its space take four characters, so "441 435", 7 long, is the shortest line
  // that can hold an inner code.
  if (line.size() < 7 || line[3] != ' ') return 0;
  std::string_view inner = line.substr(4, 3);
  for (char byte : inner) {
    if (byte < '0' || byte > '9') return 0;
  }
  // The inner code must end there: "441 4350 x" gives 0, as "441 Posting failed" does at its first
  // letter.
  if (line.size() > 7 && line[7] != ' ') return 0;
  return (inner[0] - '0') * 100 + (inner[1] - '0') * 10 + (inner[2] - '0');
}

std::string lowered_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& byte : lowered) byte = lower_ascii(byte);
  return lowered;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// What a 437 or 441 reply says of the article's Message-ID.
enum class Duplicate {
  kSaid,    // the server has an article with it
  kUnsure,  // the text speaks of a duplicate, but not clearly of the Message-ID
  kNot,     // nothing of the kind
};

Duplicate says_duplicate(const Reply& reply, std::string_view message_id) {
  if (passed_on_code(reply) == 435) return Duplicate::kSaid;
  std::string text = lowered_ascii(reply.line.substr(std::min<std::size_t>(4, reply.line.size())));
  std::string_view said = text;
  // A Message-ID that the server names first is the article's.
  std::string id = lowered_ascii(message_id);
  if (!id.empty() && said.starts_with(id)) said.remove_prefix(id.size());
  said = trimmed(said);
  while (said.ends_with('.')) said.remove_suffix(1);
  for (std::string_view clear : {"duplicate", "duplicate article", "duplicate message-id",
                                 "duplicate message id", "article already exists"}) {
    if (said == clear) return Duplicate::kSaid;
  }
  return text.find("duplicate") != std::string::npos || text.find("already") != std::string::npos
             ? Duplicate::kUnsure
             : Duplicate::kNot;
}

// Where the reply to the article left it unsure: asks the server whether it
// now has an article with the Message-ID (223) or not.
bool server_has(NntpClient& nntp, const std::string& message_id) {
  if (message_id.empty()) return false;
  return nntp.command("STAT " + message_id).code == 223;
}

// What the reply to the article itself says.
PostOutcome judge_article_reply(const Reply& reply, NntpClient& nntp, const Connection& connection,
                                const ServerSettings& server, const std::string& message_id) {
  if (reply.code == 0) return lost(connection, "reply to the article");
  bool post = server.method == ServerSettings::Method::kPost;
  if (reply.code == (post ? 240 : 235)) return outcome(Kind::kPosted, reply.line, reply.code);
  if (reply.code == 441 || reply.code == 437) {
    int inner = passed_on_code(reply);
    if (inner == 400 || inner == 403 || inner == 436) {
      return outcome(Kind::kTryAgain, reply.line, reply.code);
    }
    Duplicate duplicate = says_duplicate(reply, message_id);
    if (duplicate == Duplicate::kSaid ||
        (duplicate == Duplicate::kUnsure && server_has(nntp, message_id))) {
      return outcome(Kind::kAlreadyThere, reply.line, reply.code);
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
  std::vector<std::string> closed;
  for (const std::string& line : lines) {
    std::size_t name_end = line.find(' ');
    std::size_t flag = line.find_last_of(' ');
    if (name_end == std::string::npos || flag + 1 >= line.size()) continue;
    char status = line[flag + 1];
    if (status == 'm') moderated.push_back(line.substr(0, name_end));
    // n: no posting from readers; x: no articles at all.
    if (status == 'n' || status == 'x') closed.push_back(line.substr(0, name_end));
  }
  if (!closed.empty()) {
    failed = misconfigured(joined(closed, ", ") + " takes no posts on this server (LIST ACTIVE: " +
                               (closed.size() == 1 ? "its" : "their") + " status is n or x)",
                           215, "NewsServer, the List routes' newsgroups");
    return false;
  }
  return true;
}

PostOutcome session(Connection& connection, const ServerSettings& server,
                    const ArticleToPost& article) {
  NntpClient nntp(connection);
  bool post = server.method == ServerSettings::Method::kPost;
  // Articles are posted in reading mode.
  SessionFor purpose = post ? SessionFor::kPosting : SessionFor::kOffering;
  if (std::optional<SessionFailure> failed = start_session(connection, nntp, server, purpose)) {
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
  // The server does not know the command (500) or will not take it from
  // this client (502): NewsMethod names one that it does not speak.
  if (go_ahead.code == 500 || go_ahead.code == 502) {
    return misconfigured((post ? "POST: " : "IHAVE: ") + go_ahead.line, go_ahead.code,
                         "NewsMethod");
  }
  if (go_ahead.code != (post ? 340 : 335)) return unwanted(go_ahead, post ? "POST" : "IHAVE");

  std::string header = article.header;
  if (!header.empty() && header.back() != '\n') header += '\n';
  header += approved;
  std::string_view body = article.body.empty() ? std::string_view("\n") : article.body;
  if (!nntp.send_article(header, body, article.body_ends)) {
    return lost(connection, "end of the article's transfer");
  }
  PostOutcome judged =
      judge_article_reply(nntp.reply(), nntp, connection, server, article.message_id);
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
