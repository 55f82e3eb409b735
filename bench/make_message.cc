// Writes a benchmark message of about SIZE bytes to standard output: the
// headers that a list server delivers (KIND mail, for lst2grp) or that a news
// server feeds (KIND news, for grp2lst), then a body of mail text: lines of
// 0 to 78 bytes in paragraphs of sentences, some quoted. With LONG_LINES, that many long
// lines (64 KiB, longer than a gateway's line limit) are spread over the body,
// as a pasted log or an unwrapped HTML part would give. The same arguments
// always give the same bytes.
//
// Usage: make_message KIND SIZE [LONG_LINES]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kMailHeaders =
    "From gardening-bounces@lists.example.org  Tue Dec 22 09:14:03 2026\n"
    "Return-Path: <gardening-bounces@lists.example.org>\n"
    "Received: from lists.example.org (lists.example.org [192.0.2.10])\n"
    "\tby mail.example.net (Postfix) with ESMTP id 4F2A31C0042\n"
    "\tfor <news-gate@example.net>; Tue, 22 Dec 2026 09:14:03 +0000 (UTC)\n"
    "Received: from garden.example.com (garden.example.com [198.51.100.7])\n"
    "\tby lists.example.org (Postfix) with ESMTPS id 9B1C2200A1\n"
    "\tfor <gardening@lists.example.org>; Tue, 22 Dec 2026 09:13:58 +0000 (UTC)\n"
    "From: Ann Gardener <ann@garden.example.com>\n"
    "To: gardening@lists.example.org\n"
    "Cc: bob@example.com,\n"
    "    carol@example.com\n"
    "Subject: [garden] Tomatoes split after heavy rain\n"
    "Date: Tue, 22 Dec 2026 10:13:55 +0100\n"
    "Message-ID: <20261222091355.GA1234@garden.example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "Precedence: list\n"
    "List-Id: Gardening talk <gardening.lists.example.org>\n"
    "List-Unsubscribe: <mailto:gardening-request@lists.example.org?subject=unsubscribe>\n"
    "List-Post: <mailto:gardening@lists.example.org>\n"
    "Sender: gardening-bounces@lists.example.org\n"
    "\n";

constexpr const char* kNewsHeaders =
    "Path: news.example.net!feeder.example.org!not-for-mail\n"
    "From: Ann Gardener <ann@garden.example.com>\n"
    "Newsgroups: local.gardening\n"
    "Subject: Tomatoes split after heavy rain\n"
    "Date: Tue, 22 Dec 2026 10:13:55 +0100\n"
    "Organization: Example Gardens\n"
    "Message-ID: <20261222091355.GA1234@garden.example.com>\n"
    "References: <20261221180211.GB77@example.com>\n"
    "Distribution: local\n"
    "X-FTN-SEEN-BY: 250/1 250/2 250/3\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "Lines: 1000\n"
    "Xref: news.example.net local.gardening:4711\n"
    "\n";

constexpr const char* kWords[] = {
    "the",     "tomatoes", "split",  "after", "heavy",   "rain",   "water",  "them",
    "evenly",  "or",       "pick",   "early", "soil",    "mulch",  "and",    "a",
    "of",      "to",       "in",     "is",    "that",    "it",     "for",    "with",
    "garden",  "seedlings", "compost", "frost", "greenhouse", "leaves", "roots", "sunlight",
    "watering", "season",  "harvest", "beds",  "weeds",   "we",     "I",      "you",
    "should",  "would",    "could",  "never", "always",  "maybe",  "because", "when",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

char lower_to_upper(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

class Random {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// One body line of words, at most `width` bytes before its LF; about one
// word in eight ends a sentence, and the next one begins with a capital.
void append_line(Random& random, std::size_t width, bool& sentence_start, std::string& out) {
  std::size_t start = out.size();
  for (;;) {
    const char* word = kWords[random.below(kWordCount)];
    std::size_t length = std::strlen(word) + 1;  // with its space or full stop
    std::size_t used = out.size() - start;
    if (used + length + (used > 0 ? 1 : 0) > width) break;
    if (used > 0) out += ' ';
    out += word;
    if (sentence_start) out[out.size() - length + 1] = lower_to_upper(word[0]);
    sentence_start = random.below(8) == 0;
    if (sentence_start) out += '.';
  }
  out += '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "mail") != 0 && std::strcmp(argv[1], "news") != 0)) {
    std::fprintf(stderr, "usage: make_message mail|news SIZE [LONG_LINES]\n");
    return 2;
  }
  std::size_t size = std::strtoull(argv[2], nullptr, 10);
  std::size_t long_lines = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  constexpr std::size_t kLongLine = 64 * 1024;
  std::size_t long_every = long_lines > 0 ? size / (long_lines + 1) : 0;
  std::size_t next_long = long_every;

  Random random;
  std::string out = std::strcmp(argv[1], "mail") == 0 ? kMailHeaders : kNewsHeaders;
  std::size_t written = 0;
  // Written in blocks, so that a large message needs no large buffer.
  while (written + out.size() < size) {
    if (long_lines > 0 && written + out.size() >= next_long) {
      for (std::size_t i = 0; i < kLongLine; ++i) out += kWords[random.below(kWordCount)][0];
      out += '\n';
      next_long += long_every;
      --long_lines;
    }
    std::size_t lines = 3 + random.below(8);
    bool quoted = random.below(4) == 0;
    bool sentence_start = true;
    for (std::size_t i = 0; i < lines; ++i) {
      if (quoted) out += "> ";
      append_line(random, 20 + random.below(57), sentence_start, out);
    }
    out += '\n';
    if (out.size() >= 1 << 20) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
      written += out.size();
      out.clear();
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
