// The client's side of NNTP (RFC 3977): commands and their replies, and an
// article sent as the protocol carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/connection.h"

struct Reply {
  int code = 0;      // the three digits; 0 when no reply came
  std::string line;  // the whole line, without its CR LF
};

// What "211 COUNT LOW HIGH GROUP", the reply to GROUP and LISTGROUP, says.
struct GroupStatus {
  long long count = 0;  // an estimate of the articles the group holds
  long long low = 0;    // its lowest article number
  long long high = 0;   // its highest article number
};

// The status in a 211 reply; nothing when `reply` is not one or its numbers
// are not numbers.
std::optional<GroupStatus> group_status(const Reply& reply);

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

  // The data of a multi-line reply as one text, up to its terminating ".":
  // each line with the dot-stuffing undone and ended by LF, as a news
  // server's spool holds an article. False when the connection fails
  // first, and `text` then holds only what came.
  bool read_text(std::string& text);

  // Sends `article` in the form that POST and IHAVE take: each line ended by
  // CR LF (an LF alone becomes CR LF), a line that begins with "." given
  // another, a last line without its line end ended, and the terminating
  // line ".". Every other byte, 8-bit bytes and long lines too, goes as it
  // is.
  bool send_article(std::string_view article);

 private:
  Connection& connection_;
};

// Appends a line of a multi-line reply's data, without its CR LF, to
// `text` as read_text() does.
void append_data_line(std::string& text, std::string_view line);

// `article` in the protocol's form, as send_article() sends it.
std::string article_on_the_wire(std::string_view article);
