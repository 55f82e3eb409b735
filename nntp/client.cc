/*
 * Turns the lines that a Connection reads into NNTP replies and data blocks, and puts commands and
 * articles into the form the protocol carries. A command goes out, reply() starts the clock and
 * parses one line, and a data reader then takes the lines that follow within that same time. The
 * data readers that keep lines share read_lines(), which counts bytes, finds the end and hands
 * each line on. A block must be read to its end, or skipped after kTooLarge, before the next
 * reply(), or its lines would be taken for replies.
 */
#include "nntp/client.h"

#include <algorithm>
#include <charconv>

#include "text/text.h"

namespace {

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// The number that begins `text`, and where it ends; nothing when none does.
std::optional<long long> leading_number(std::string_view& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a minus sign, so "-1" parses and is refused here; a number too large for long
  // long comes back as an error. `text` is left as it was in both cases.
  if (error != std::errc() || value < 0) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// A line of a multi-line reply's data without the dot that the sender put
// before a line that begins with one.
std::string_view unstuffed(std::string_view line) {
  return line.starts_with('.') ? line.substr(1) : line;
}

// The start of `line` as a line that an administrator reads may show it:
// its first 80 bytes, escaped as every such line escapes what came from
// outside.
std::string printable_prefix(std::string_view line) {
  // The cut comes before the escaping, so the result can be longer than 80 bytes.
  return escaped_for_line(line.substr(0, 80), kLineSeparators);
}

}  // namespace

std::optional<GroupStatus> group_status(const Reply& reply) {
  if (reply.code != 211) return std::nullopt;
  // Relies on the line having at least its three digits, as reply() ensures whenever it sets a
  // code; substr() throws on a shorter one.
  std::string_view rest = std::string_view(reply.line).substr(3);
  GroupStatus status;
  for (long long* number : {&status.count, &status.low, &status.high}) {
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(rest.find_first_not_of(' '));
    std::optional<long long> value = leading_number(rest);
    if (!value) return std::nullopt;
    *number = *value;
  }
  // The last number must end at a blank or at the end of the line: "3x" parses as 3 and leaves
  // "x", which is refused here.
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  const std::size_t name = rest.find_first_not_of(' ');
  if (name != std::string_view::npos) {
    rest.remove_prefix(name);
    status.group = rest.substr(0, rest.find(' '));
  }
  return status;
}

Reply NntpClient::reply() {
  Reply reply;
  connection_.await_reply();
  std::string_view line;
  LineRead read = connection_.next_line(line, kLongestReplyLine);
  // next_line() sets no failure text for a line too long, so it is noted here; for kLost the
  // connection has set its own.
  if (read == LineRead::kTooLong) {
    connection_.note_failure("a reply line longer than " +
                             std::to_string(kLongestReplyLine / 1024) + " KiB");
  }
  if (read != LineRead::kLine) return reply;
  // Copied, because the view holds only until the next read. The line is kept even when it proves
  // to be no reply and the code stays 0.
  reply.line = line;
  if (line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]) &&
      (line.size() == 3 || line[3] == ' ')) {
    reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  } else {
    connection_.note_failure("not a reply: '" + printable_prefix(line) + "'");
  }
  return reply;
}

bool NntpClient::send_command(std::string_view command) {
  std::string line(command);
  line += "\r\n";
  return connection_.write(line);
}

Reply NntpClient::command(std::string_view command) {
  // A failed write gives code 0, just as a missing reply does, so callers have one case to test.
  if (!send_command(command)) return {};
  return reply();
}

template <typename Take>
DataEnd NntpClient::read_lines(std::size_t most_bytes, Take take) {
  std::size_t left = most_bytes;
  for (std::string_view line;;) {
    // A line takes its CR LF of the bound too; the terminating "." is
    // always read.
    LineRead read = connection_.next_line(line, std::max<std::size_t>(left, 3) - 2);
    if (read == LineRead::kLost) return DataEnd::kLost;
    // Compared before the dot-stuffing is undone: a data line "." arrives as ".." and must not end
    // the block.
    if (line == "." && read == LineRead::kLine) return DataEnd::kComplete;
    if (read == LineRead::kTooLong || line.size() + 2 > left) {
      connection_.note_failure("more than " + std::to_string(most_bytes) +
                               " bytes of data in one reply");
      return DataEnd::kTooLarge;
    }
    // Counts the line as it came, its doubled dot included. The check above keeps this from going
    // below zero: with a bound of 18, "line one" leaves 8, "..two" leaves 1, and the empty line
    // after them needs 2.
    left -= line.size() + 2;
    take(unstuffed(line));
  }
}

DataEnd NntpClient::read_data(std::vector<std::string>& lines, std::size_t most_bytes) {
  return read_lines(most_bytes, [&](std::string_view line) { lines.emplace_back(line); });
}

// Expects the line as it came from the server. One that read_each_line() gave has lost its dot
// already and would lose another: "..x" would end as "x".
void append_data_line(std::string& text, std::string_view line) {
  text.append(unstuffed(line));
  text += '\n';
}

DataEnd NntpClient::read_text(std::string& text, std::size_t most_bytes) {
  return read_lines(most_bytes, [&](std::string_view line) {
    text.append(line);
    text += '\n';
  });
}

DataEnd NntpClient::read_each_line(std::size_t most_bytes,
                                   const std::function<void(std::string_view)>& take) {
  return read_lines(most_bytes, take);
}

// Does not restart the reply's time, so skipping has only what the reading before it left.
bool NntpClient::skip_data() {
  for (std::string_view line;;) {
    LineRead read = connection_.next_line(line, kLongestReplyLine);
    if (read == LineRead::kLost) return false;
    if (read == LineRead::kTooLong) {
      // Drops through the line end, so the tail of a long line can't be mistaken for the
      // terminating ".".
      if (!connection_.drop_line()) return false;
      continue;
    }
    if (line == ".") return true;
  }
}

namespace {

void append_wire_lines(std::string& wire, std::string_view text, LineEnds ends) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without an LF runs to the end of the text, which also ends the loop. An empty
    // text adds nothing.
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, next - start);
    // A CR is part of the line end only with the LF after it: a last line
    // that stops at a CR keeps that byte.
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (ends == LineEnds::kCrLf && line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.starts_with('.')) wire += '.';
    wire.append(line).append("\r\n");
    start = next;
  }
}

}  // namespace

std::string article_on_the_wire(std::string_view header, std::string_view body,
                                LineEnds body_ends) {
  std::string wire;
  std::size_t size = header.size() + body.size();
  // Room for one added byte in 32, for CRs and doubled dots; a text of shorter lines only makes
  // the string grow.
  wire.reserve(size + size / 32 + 8);
  // No blank line is put between the two: the body has to begin with it, as "\nbody\n" does.
  append_wire_lines(wire, header, LineEnds::kCrLf);
  append_wire_lines(wire, body, body_ends);
  wire += ".\r\n";
  return wire;
}

bool NntpClient::send_article(std::string_view header, std::string_view body,
                              LineEnds body_ends) {
  // Builds the whole article in memory and writes it in one call. The server's verdict is left for
  // the caller to read with reply().
  return connection_.write(article_on_the_wire(header, body, body_ends));
}
