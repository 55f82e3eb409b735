// lst2grp-dkim: the DKIM check that lst2grp runs for a route that requires
// a signature. A program of its own, linked with the system's shared
// libopendkim and OpenSSL, so that their security updates reach it, and
// started only for such a route: lst2grp itself stays small and static.
// Reads the message on standard input (its header as the mail server gave
// it, the empty line, the body) and writes one line a signature:
//   verified DOMAIN
//   failed DOMAIN: WHY
// or "error WHY" when the check could not be made; exit status 0, or 75
// when standard input or output failed.
#include <string>
#include <string_view>

#include "dkim/signature.h"
#include "frame/frame.h"
#include "frame/usage.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: lst2grp-dkim [KEY_FILE] < MESSAGE\n"
    "The DKIM check that lst2grp runs for a route that requires a signature:\n"
    "reads the message on standard input and writes one line a signature,\n"
    "'verified DOMAIN' or 'failed DOMAIN: WHY', or 'error WHY'. Keys from DNS,\n"
    "or from KEY_FILE (lines of SELECTOR._domainkey.DOMAIN and the key record).\n"
    "Exit status 0; 75 when standard input or output failed.\n"
    "See lst2grp-dkim(1) and lst2grp(1).\n";

// What comes from the message, on one line of its own.
std::string one_line(std::string_view text) {
  std::string line(text.substr(0, 300));
  for (char& byte : line) {
    if (byte == '\n' || byte == '\r' || byte == '\0') byte = ' ';
  }
  return line;
}

// Reads the message from standard input into `check`: the header line by
// line (a line over the frame's limit in pieces), then the body.
bool read_message(SignatureCheck& check) {
  platform::InputStream input(platform::File::standard_input(),
                              platform::InputStream::Mode::kUntranslated);
  char buffer[64 * 1024];
  std::string pending;
  bool in_header = true;
  bool at_line_start = true;
  for (long count; (count = input.read(buffer, sizeof buffer)) != 0;) {
    if (count < 0) return false;
    std::string_view bytes(buffer, static_cast<std::size_t>(count));
    if (!in_header) {
      check.body(bytes);
      continue;
    }
    pending += bytes;
    std::size_t start = 0;
    while (in_header) {
      std::size_t end = pending.find('\n', start);
      if (end == std::string::npos) {
        if (pending.size() - start < kLineLimit) break;
        end = start + kLineLimit - 1;
      }
      std::string_view line = std::string_view(pending).substr(start, end + 1 - start);
      start = end + 1;
      if (at_line_start && (line == "\n" || line == "\r\n")) {
        check.end_header();
        in_header = false;
        check.body(std::string_view(pending).substr(start));
        break;
      }
      check.header_line(line);
      at_line_start = line.ends_with('\n');
    }
    pending.erase(0, in_header ? start : pending.size());
  }
  if (in_header) {
    if (!pending.empty()) check.header_line(pending);
    check.end_header();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = answer_help_or_version(
          argc, argv, {.name = "lst2grp-dkim", .help = kHelp, .reads_configuration = false})) {
    return *status;
  }
  platform::prepare_process();
  SignatureCheck check;
  std::optional<std::string> key_file;
  if (argc > 1) key_file = argv[1];
  check.start(key_file);
  if (!read_message(check)) return kExitTemporaryFailure;
  SignatureFindings findings = check.finish();
  std::string out;
  if (!findings.error.empty()) out += "error " + one_line(findings.error) + "\n";
  for (const std::string& domain : findings.verified) out += "verified " + one_line(domain) + "\n";
  for (const std::string& failed : findings.failed) out += "failed " + one_line(failed) + "\n";
  platform::File output = platform::File::standard_output();
  return output.write_all(out.data(), out.size()) ? 0 : kExitTemporaryFailure;
}
