// The client's side of NNTP (RFC 3977): commands and their replies, and an
// article sent as the protocol carries it.
#pragma once

#include <functional>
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
  std::string group;    // the group it names; empty where it names none
};

// The status in a 211 reply; nothing when `reply` is not one or its numbers
// are not numbers (or too large for one).
std::optional<GroupStatus> group_status(const Reply& reply);

// A reply line is at most this long: RFC 3977 allows 512 bytes, and more
// is no reply.
constexpr std::size_t kLongestReplyLine = 64 * 1024;

// What ends a line of an article that is to be posted. kCrLf: an LF, and a
// CR directly before it with it (a line end in either form). kLf: the LF
// alone; a CR before it is a byte of the line (the text a program read as
// text, whose CR LF line ends have become LF already), sent before the
// line's CR LF.
enum class LineEnds { kCrLf, kLf };

// How reading the data of a multi-line reply ended.
enum class DataEnd {
  kComplete,  // up to its terminating "."
  kLost,      // the connection failed, or the reply's time ran out, first
  kTooLarge,  // more than the bound the caller set; the rest is unread (skip_data())
};

class NntpClient {
 public:
  explicit NntpClient(Connection& connection) : connection_(connection) {}

  // The next reply line, which starts the reply's time; code 0 when none
  // came or it is not a reply (three digits, then a blank or the end). The
  // connection's failure() then says which.
  Reply reply();

  // Sends `command` and its CR LF, and reads the reply.
  Reply command(std::string_view command);

  // Sends `command` and its CR LF only. False when it cannot.
  bool send_command(std::string_view command);

  // The lines of a multi-line reply's data, up to its terminating ".", with
  // the dot-stuffing undone: at most `most_bytes` bytes of them as they
  // came (each line counted with a CR LF), any one line as long as the
  // bound leaves room for. The connection's failure() says why one is not
  // kComplete.
  DataEnd read_data(std::vector<std::string>& lines, std::size_t most_bytes);

  // The data of a multi-line reply as one text, up to its terminating ".":
  // each line with the dot-stuffing undone and ended by LF, as a news
  // server's spool holds an article (append_data_line), the lines bounded
  // as read_data() bounds them. `text` holds what came when it is not
  // kComplete.
  DataEnd read_text(std::string& text, std::size_t most_bytes);

  // The lines of a multi-line reply's data, bounded and with the
  // dot-stuffing undone as read_data() has them, each given to `take` as it
  // comes (the view holds for that call alone): for a caller that keeps
  // them elsewhere than in memory.
  DataEnd read_each_line(std::size_t most_bytes,
                         const std::function<void(std::string_view)>& take);

  // Reads the rest of a multi-line reply's data and drops it, holding no
  // more than a buffer's worth at a time: after kTooLarge, the session can
  // then go on. False, with the connection's failure() set, when the
  // connection fails or the reply's time runs out first.
  bool skip_data();

  // Sends `header` and then `body` in the form that POST and IHAVE take:
  // each line ended by CR LF, a line that begins with "." given another, a
  // last line without its line end ended, and the terminating line ".".
  // Every other byte, 8-bit bytes and long lines too, goes as it is; a CR
  // before an LF of the body too where `body_ends` says it is no part of
  // the line end.
  bool send_article(std::string_view header, std::string_view body, LineEnds body_ends);

 private:
  template <typename Take>
  DataEnd read_lines(std::size_t most_bytes, Take take);

  Connection& connection_;
};

// Appends a line of a multi-line reply's data, without its CR LF, to
// `text` as read_text() does.
void append_data_line(std::string& text, std::string_view line);

// `header` and `body` in the protocol's form, as send_article() sends them.
std::string article_on_the_wire(std::string_view header, std::string_view body,
                                LineEnds body_ends);
