// The news client's reader on any bytes from a server: a reply line, then the
// data of a multi-line reply read to a bound, as text or as lines, must be
// what a model of the protocol's rules of its own makes of the same bytes;
// past a block that is too large, the rest is skipped and the next reply
// read, and nothing ever reads past the bytes or holds more than its bound.
//
// An input: a first byte for the bound (times 64), a second whose low bit
// picks text or lines, then the server's bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/line_path.h"
#include "nntp/client.h"
#include "nntp/connection.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

// The server's bytes, cut into lines as a client reads them.
class Lines {
 public:
  explicit Lines(std::string_view bytes) : bytes_(bytes) {}

  // The next whole line, without its LF and one CR before it; false at the
  // end, with `tail` what is left without a line end.
  bool next(std::string_view& line, std::string_view& tail) {
    std::size_t end = bytes_.find('\n');
    if (end == std::string_view::npos) {
      tail = bytes_;
      return false;
    }
    line = bytes_.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    bytes_.remove_prefix(end + 1);
    return true;
  }

 private:
  std::string_view bytes_;
};

struct ModelReply {
  int code = 0;
  std::string line;
  bool lost = false;  // no whole line of at most the longest came
};

ModelReply model_reply(Lines& lines) {
  ModelReply reply;
  std::string_view line, tail;
  if (!lines.next(line, tail) || line.size() > kLongestReplyLine) {
    reply.lost = true;
    return reply;
  }
  reply.line = line;
  auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  if (line.size() >= 3 && digit(0) && digit(1) && digit(2) && (line.size() == 3 || line[3] == ' ')) {
    reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  }
  return reply;
}

DataEnd model_data(Lines& lines, std::size_t bound, std::vector<std::string>& taken) {
  std::size_t left = bound;
  for (std::string_view line, tail;;) {
    std::size_t longest = std::max<std::size_t>(left, 3) - 2;
    if (!lines.next(line, tail)) return tail.size() > longest + 1 ? DataEnd::kTooLarge : DataEnd::kLost;
    if (line.size() > longest) return DataEnd::kTooLarge;
    if (line == ".") return DataEnd::kComplete;
    if (line.size() + 2 > left) return DataEnd::kTooLarge;
    left -= line.size() + 2;
    taken.emplace_back(line.starts_with('.') ? line.substr(1) : line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t bound = std::size_t{data[0]} * 64;
  bool as_text = (data[1] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  platform::File ours, theirs;
  if (!platform::socket_pair(ours, theirs)) fail("no socket pair", "");
  // The inputs are far smaller than a local socket's buffer.
  if (!theirs.write_all(bytes.data(), bytes.size()) || !theirs.close()) fail("not written", "");
  Connection connection;
  connection.adopt(std::move(ours), 1000);
  NntpClient nntp(connection);

  Lines model(bytes);
  Reply reply = nntp.reply();
  ModelReply expected = model_reply(model);
  if (reply.code != expected.code) fail("reply code differs from the model", reply.line);
  if (!expected.lost && reply.line != expected.line) fail("reply line differs", reply.line);
  if (expected.lost) return 0;

  std::vector<std::string> taken;
  DataEnd expected_end = model_data(model, bound, taken);
  DataEnd end;
  if (as_text) {
    std::string text;
    end = nntp.read_text(text, bound);
    std::string joined;
    for (const std::string& line : taken) joined += line + "\n";
    if (text != joined) fail("text differs from the model", text);
    if (text.size() > bound) fail("text beyond its bound", text);
  } else {
    std::vector<std::string> lines;
    end = nntp.read_data(lines, bound);
    if (lines != taken) fail("lines differ from the model", "");
  }
  if (end != expected_end) fail("end of the data differs from the model", bytes);
  if (end == DataEnd::kTooLarge && nntp.skip_data()) nntp.reply();
  return 0;
}
