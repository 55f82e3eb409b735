// One article offered to a news server over one connection, and what the
// server's replies mean for the message it came from.
#pragma once

#include <string>
#include <vector>

#include "nntp/client.h"
#include "nntp/server_settings.h"

// The article and what goes into it once the server has been asked.
struct ArticleToPost {
  std::string header;  // the mended header, without the empty line that ends it
  std::string body;    // from the empty line that ends the header on, as it is
  LineEnds body_ends = LineEnds::kCrLf;  // how the body's lines end
  std::vector<std::string> newsgroups;
  std::string message_id;  // empty when the header has none
  std::string approver;    // for a moderated group: its Approved field; empty: none
};

struct PostOutcome {
  enum class Kind {
    kPosted,        // the server took it
    kAlreadyThere,  // the server has an article with its Message-ID
    kRefused,       // refused for what it holds: never to be posted as it is
    kTryAgain,      // not posted now: the server unreachable, busy, silent, or gone
    kMisconfigured, // not posted: authentication or TLS failed, as the configuration set them
  };
  Kind kind = Kind::kTryAgain;
  std::string text;  // the server's reply line, or what went wrong
  int reply = 0;     // the reply code that decided, 0 when none came
  std::string keys;  // where misconfigured: the keys whose values do not fit the server
};

// Connects, reads the greeting, asks for reading mode where the server has
// one to switch to, starts TLS and authenticates as configured, asks which
// of the article's groups are moderated (POST), offers the article and
// quits.
PostOutcome post_article(const ServerSettings& server, const ArticleToPost& article);
