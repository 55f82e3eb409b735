// The client's side of NNTP (RFC 3977): commands and their replies, and an
// article sent as the protocol carries it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nntp/connection.h"

struct Reply {
  int code = 0;      // the three digits; 0 when no reply came
  std::string line;  // the whole line, without its CR LF
};

class NntpClient {
 public:
  explicit NntpClient(Connection& connection) : connection_(connection) {}

  // The next reply line; code 0 when none came (the connection's failure()
  // says why) or it does not begin with three digits.
  Reply reply();

  // Sends `command` and its CR LF, and reads the reply.
  Reply command(std::string_view command);

  // Sends `command` and its CR LF only. False when it cannot.
  bool send_command(std::string_view command);

  // The lines of a multi-line reply's data, up to its terminating ".", with
  // the dot-stuffing undone. False when the connection fails first.
  bool read_data(std::vector<std::string>& lines);

  // Sends `article` in the form that POST and IHAVE take: each line ended by
  // CR LF (an LF alone becomes CR LF), a line that begins with "." given
  // another, a last line without its line end ended, and the terminating
  // line ".". Every other byte, 8-bit bytes and long lines too, goes as it
  // is.
  bool send_article(std::string_view article);

 private:
  Connection& connection_;
};

// `article` in the protocol's form, as send_article() sends it.
std::string article_on_the_wire(std::string_view article);
