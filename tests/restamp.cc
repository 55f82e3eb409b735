// restamp MESSAGE-ID DATE FILE: writes the mail in FILE to standard output
// as if it were sent now: without its envelope "From " line, with
// "Message-ID: <MESSAGE-ID>" and "Date: DATE" first and the fields of those
// names it had left out (all their lines), everything else byte for byte.
// make e2e sends its sample mails so, read with the gateways' own header
// rules.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "header/classifier.h"

namespace {

constexpr int kReplaced = 1;
constexpr HeaderName kReplacedFields[] = {{"Message-ID:", kReplaced}, {"Date:", kReplaced}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: restamp MESSAGE-ID DATE FILE\n", stderr);
    return 64;
  }
  std::ifstream file(argv[3], std::ios::binary);
  std::string message{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file.eof() && file.fail()) {
    std::fprintf(stderr, "restamp: Couldn't read '%s'\n", argv[3]);
    return 74;
  }
  std::string out = std::string("Message-ID: <") + argv[1] + ">\nDate: " + argv[2] + "\n";
  HeaderClassifier classifier(kReplacedFields);
  std::string_view rest = message;
  bool first = true;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (ends_header(line, platform::InputStream::Mode::kUntranslated)) {
      out += line;
      out += rest;
      break;
    }
    bool envelope = first && line.starts_with("From ");
    first = false;
    if (!envelope && classifier.classify_line(line).code != kReplaced) out += line;
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("restamp: Couldn't write standard output");
    return 74;
  }
  return 0;
}
