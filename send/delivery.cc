#include "send/delivery.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/diagnostics.h"
#include "frame/frame.h"
#include "header/classifier.h"
#include "platform/line_reader.h"
#include "platform/platform.h"
#include "platform/spool_writer.h"

namespace {

constexpr std::string_view kProgram = "grp2lst-sendmail";
constexpr std::string_view kDefaultSendmail = "/usr/sbin/sendmail";

// Static, as the frame's: a mail of any size passes through them. The read
// buffer holds the header's lines and the body's first bytes; the body is
// read straight into the write buffer, which goes to sendmail when full.
char read_buffer[16 * 1024];
char write_buffer[64 * 1024];

struct Options {
  std::string envelope_sender;  // -f; empty: sendmail's own
  std::string sender;           // -s; empty: the article's Sender stays
  std::vector<std::string> addresses;
};

// A line on standard error (frame/diagnostics.h).
void say(std::string_view line) { write_diagnostic(std::string(kProgram) + ": ", line); }

// Options as getopts(1) reads them: each before the first word that is none,
// "--" ending them, a value attached ("-fVALUE") or the next word.
std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word.size() < 2 || word[0] != '-') break;
    if (word[1] != 'f' && word[1] != 's') return std::nullopt;
    std::string value;
    if (word.size() > 2) {
      value = word.substr(2);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return std::nullopt;
    }
    (word[1] == 'f' ? options.envelope_sender : options.sender) = std::move(value);
  }
  for (; i < argc; ++i) options.addresses.emplace_back(argv[i]);
  if (options.addresses.empty()) return std::nullopt;
  return options;
}

// The fields that the mail gets in front of its header; a field of the same
// name in the header is left out, all of its lines.
constexpr int kReplaced = 1;
constexpr HeaderName kToField[] = {{"To:", kReplaced}};
constexpr HeaderName kSenderField[] = {{"Sender:", kReplaced}};

// The new fields, each ending in `line_end`.
std::string new_fields(const Options& options, std::string_view line_end) {
  std::string fields = "To: ";
  for (const std::string& address : options.addresses) {
    if (&address != &options.addresses.front()) fields += ", ";
    fields += address;
  }
  fields += line_end;
  if (!options.sender.empty()) {
    fields += "Sender: ";
    fields += options.sender;
    fields += line_end;
  }
  return fields;
}

// Writes the mail that `reader` reads to `mail`: the new fields, taking the
// line end of the header's first line (LF where that has none or is longer
// than the line limit), then the header less the replaced fields, and from
// the empty line that ends it the body as it is.
CopyResult copy_mail(LineReader& reader, platform::InputStream& input, SpoolWriter& mail,
                     const Options& options) {
  HeaderClassifier classifier(
      kToField, options.sender.empty() ? std::span<const HeaderName>() : kSenderField);
  bool fields_written = false;
  bool at_line_start = true;
  std::string_view line;
  for (;;) {
    LineReader::Status status = reader.next(line);
    if (status == LineReader::Status::kError) return CopyResult::kReadFailed;
    if (!fields_written) {
      bool crlf = status == LineReader::Status::kLine && line.ends_with("\r\n");
      mail.write(new_fields(options, crlf ? "\r\n" : "\n"));
      fields_written = true;
    }
    if (status == LineReader::Status::kEnd) break;
    if (at_line_start && ends_header(line, input.mode())) {
      mail.write(line);
      return copy_body(reader, input, mail);
    }
    if (classifier.classify_line(line).code != kReplaced) mail.write(line);
    if (mail.failed()) return CopyResult::kWriteFailed;
    at_line_start = line.back() == '\n';
  }
  return mail.failed() ? CopyResult::kWriteFailed : CopyResult::kCopied;
}

int deliver(const Options& options) {
  std::optional<std::string> named = platform::environment_value("SENDMAIL");
  std::string sendmail = named && !named->empty() ? *named : std::string(kDefaultSendmail);
  // -oi: a line that holds only a dot does not end the mail.
  std::vector<std::string> arguments = {"-oi"};
  if (!options.envelope_sender.empty()) {
    arguments.insert(arguments.end(), {"-f", options.envelope_sender});
  }
  arguments.emplace_back("--");
  arguments.insert(arguments.end(), options.addresses.begin(), options.addresses.end());

  platform::FedProgram program = platform::start_fed_program(sendmail, arguments);
  if (!program.started()) {
    say("Couldn't run sendmail '" + sendmail + "': " + std::strerror(program.error()));
    return kExitTemporaryFailure;
  }
  // The spool file that grp2lst hands over, read byte for byte: a header
  // with CR LF line ends ends at a CR LF line.
  platform::InputStream input(platform::File::standard_input(),
                              platform::InputStream::Mode::kUntranslated);
  LineReader reader(input, read_buffer, kLineLimit);
  SpoolWriter mail(program.input(), write_buffer);
  CopyResult copied = copy_mail(reader, input, mail, options);
  if (copied == CopyResult::kReadFailed) {
    // Stopped before its input ends: sendmail never sends a part of the mail.
    program.stop();
    program.wait();
    say(std::string("Couldn't read standard input: ") + std::strerror(input.error()) +
        "; nothing sent");
    return kExitTemporaryFailure;
  }
  bool written = mail.finish();
  int write_error = mail.error();

  platform::CommandOutcome outcome = program.wait();
  switch (outcome.kind) {
    case platform::CommandOutcome::Kind::kNotStarted:
      say("Couldn't wait for sendmail '" + sendmail + "': " + std::strerror(outcome.value));
      return kExitTemporaryFailure;
    case platform::CommandOutcome::Kind::kSignaled:
      say("sendmail '" + sendmail + "' was killed by signal " + std::to_string(outcome.value));
      return kExitTemporaryFailure;
    case platform::CommandOutcome::Kind::kExited:
      break;
  }
  // Its own status says more than the pipe that it closed early.
  if (outcome.value != 0) {
    say("sendmail '" + sendmail + "' failed with status " + std::to_string(outcome.value));
    return outcome.value;
  }
  if (!written) {
    say("Couldn't write the mail to sendmail '" + sendmail + "': " + std::strerror(write_error));
    return kExitTemporaryFailure;
  }
  return 0;
}

}  // namespace

int run_delivery(int argc, char** argv) {
  platform::prepare_process();
  try {
    std::optional<Options> options = read_options(argc, argv);
    if (!options) {
      // A command line that cannot be right would have grp2lst-batch set
      // every article aside were this 64: 75 keeps them until it is mended.
      say("usage: grp2lst-sendmail [-f ENVELOPE-SENDER] [-s SENDER] ADDRESS...");
      return kExitTemporaryFailure;
    }
    return deliver(*options);
  } catch (const std::bad_alloc&) {
    say("out of memory; nothing sent");
    return kExitTemporaryFailure;
  }
}
