#include "post/poster.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "frame/config_path.h"
#include "frame/diagnostics.h"
#include "frame/exit_status.h"
#include "frame/frame.h"
#include "header/article_check.h"
#include "nntp/posting.h"
#include "platform/folder.h"
#include "post/settings.h"
#include "records/filing.h"
#include "records/outcome_report.h"
#include "text/text.h"

namespace {

constexpr std::string_view kProgram = "lst2grp-post";

struct Options {
  std::string approver;        // -a
  std::string folder;          // -d; empty: the configuration's Refused
  std::string envelope_sender; // -f; else SENDER
  bool envelope_sender_given = false;
  std::string repost;          // -p
  std::string config_path;     // -c; else lst2grp.cfg beside the program
  std::string identity = "listgate";
};

// A line on standard error; what it quotes from the message or the server
// is escaped (frame/diagnostics.h).
void say(std::string_view line) { write_diagnostic(std::string(kProgram) + ": ", line); }

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  bool identity_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "-r") continue;  // lst2grp appends it
    if (word.size() == 2 && word[0] == '-' && std::string_view("adfpc").find(word[1]) != std::string_view::npos) {
      if (i + 1 == argc) return std::nullopt;
      std::string value = argv[++i];
      switch (word[1]) {
        case 'a': options.approver = value; break;
        case 'd': options.folder = value; break;
        case 'f':
          options.envelope_sender = value;
          options.envelope_sender_given = true;
          break;
        case 'p': options.repost = value; break;
        default: options.config_path = value; break;
      }
      continue;
    }
    if (word.starts_with('-') || identity_given) return std::nullopt;
    options.identity = word;
    identity_given = true;
  }
  return options;
}

// The run's facts, for its one line on standard error and its log line.
struct Record {
  std::string message_id;
  std::size_t size = 0;
  std::string server;
  std::string outcome;  // posted, already-posted, filed, kept, deferred, misconfigured
  int reply = 0;
  std::string filed_as;
  std::string text;     // the reason or the error
  int status = 0;
};

// Tells lst2grp, where it runs this and gave it a pipe for the report, how a
// posting that ended with 0 ended, for its journal: posted, the server had it
// already, or filed (records/outcome_report.h). A report that cannot be written
// leaves lst2grp's journal saying "posted".
void report_to_gateway(const Record& record, platform::File& gateway) {
  if (!gateway.is_open() || record.status != 0) return;
  std::string_view outcome = record.outcome == "posted"           ? kOutcomePosted
                             : record.outcome == "already-posted" ? kOutcomeDuplicate
                             : record.outcome == "filed"          ? kOutcomeFiled
                                                                  : std::string_view();
  if (outcome.empty()) return;
  std::string line = outcome_report_line({outcome, record.filed_as, record.text});
  gateway.write_all(line.data(), line.size());
  gateway.close();
}

// Every outcome passes here once: its line on standard error where it has
// one, its report to lst2grp, and its log line where the configuration asks
// for one.
void record_outcome(const Record& record, bool to_log, std::string_view line,
                    platform::File& gateway) {
  if (!line.empty()) say(line);
  report_to_gateway(record, gateway);
  if (!to_log) return;
  std::string log;
  LogWords words(log);
  words.message_id(record.message_id);
  words.number("size", static_cast<long long>(record.size));
  words.word("server", record.server);
  words.word("outcome", record.outcome);
  if (record.reply != 0) words.number("reply", record.reply);
  words.number("status", record.status);
  if (!record.filed_as.empty()) words.word("filed", record.filed_as);
  if (!record.text.empty()) words.free_text(record.status == 0 ? "reason" : "error", record.text);
  platform::send_to_system_log(record.status != 0, kProgram, log);
}

std::string configuration_directory(const char* first_argument) {
  std::string path = platform::real_path(platform::program_path(first_argument));
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// One run's posting, once its options and settings are read: the message,
// its check, the posting, and the one way each outcome ends the run.
class Posting {
 public:
  Posting(const Options& options, PostSettings& settings, platform::File& gateway_report,
          int& settled)
      : options_(options), settings_(settings), gateway_report_(gateway_report), settled_(settled) {
    record_.server = settings.server.name();
  }

  // The message: standard input as lst2grp handed it over, or the message
  // that a filing holds after its lines of the reason. Nothing where it is
  // read, else the run's exit status, its outcome recorded.
  std::optional<int> read_message();
  // Checks and mends the header, then posts the article; the exit status.
  int check_and_post();

 private:
  int post(const ArticleToPost& article);
  // Every outcome passes here once (record_outcome); gives `status`.
  int finish(std::string outcome, int status, std::string text, std::string line);
  // A message that can never be posted as it is: filed with the reason, or
  // with -p left where it is.
  int refuse(const std::string& reason, int reply);

  const Options& options_;
  PostSettings& settings_;
  platform::File& gateway_report_;
  int& settled_;  // the exit status once the message was posted or filed
  Record record_;
  std::string input_;
  std::string_view message_;
};

int Posting::finish(std::string outcome, int status, std::string text, std::string line) {
  record_.outcome = std::move(outcome);
  record_.status = status;
  record_.text = std::move(text);
  record_outcome(record_, settings_.shared.log_to_system, line, gateway_report_);
  return status;
}

int Posting::refuse(const std::string& reason, int reply) {
  record_.reply = reply;
  if (!options_.repost.empty()) {
    return finish("kept", kExitRefusedAgain, reason,
                  "'" + options_.repost + "': refused again, kept: " + reason);
  }
  std::string folder = options_.folder.empty() ? settings_.shared.refused_folder : options_.folder;
  Filing filing = file_message_bytes(folder, reason, message_);
  if (!filing.filed) {
    return finish("deferred", kExitTemporaryFailure, filing.failure,
                  "refused (" + reason + "), and not filed: " + filing.failure +
                      "; to be tried again");
  }
  settled_ = 0;
  record_.filed_as = filing.path;
  return finish("filed", 0, reason, "Filed as '" + filing.path + "': " + reason);
}

std::optional<int> Posting::read_message() {
  std::optional<std::string> input;
  if (options_.repost.empty()) {
    platform::File standard_input = platform::File::standard_input();
    input = platform::read_all(standard_input);
  } else {
    platform::File filed = platform::open_regular_file(options_.repost);
    if (!filed.is_open()) {
      return finish("kept", kExitNotFiled, "cannot open",
                    "'" + options_.repost + "': cannot open: " + platform::last_error_text());
    }
    input = platform::read_all(filed);
  }
  if (!input) {
    return finish("deferred", kExitTemporaryFailure, "cannot read the message",
                  "cannot read the message: " + platform::last_error_text() +
                      "; to be tried again");
  }
  input_ = std::move(*input);
  message_ = input_;
  if (!options_.repost.empty()) {
    std::size_t end = message_.find("\n\n");
    if (!message_.starts_with("Refused: ") || end == std::string_view::npos) {
      return finish("kept", kExitNotFiled, "not a filed message",
                    "'" + options_.repost + "' is not a message that lst2grp or lst2grp-post filed");
    }
    message_.remove_prefix(end + 2);
  }
  record_.size = message_.size();
  return std::nullopt;
}

int Posting::check_and_post() {
  ServerSettings& server = settings_.server;
  std::size_t header_end = header_length(message_);
  ArticleMends mends;
  std::optional<std::string> sender = options_.envelope_sender_given
                                          ? std::optional<std::string>(options_.envelope_sender)
                                          : platform::environment_value("SENDER");
  mends.envelope_sender = sender.value_or("");
  mends.date_now = platform::local_time_now().date;
  ArticleCheck check = check_article_header(message_.substr(0, header_end), mends);
  record_.message_id = check.message_id;
  if (!check.acceptable) return refuse(check.refusal, 0);
  if (server.method == ServerSettings::Method::kIhave && check.message_id.empty()) {
    return refuse("no Message-ID field, which IHAVE needs", 0);
  }

  ArticleToPost article;
  article.header = std::move(check.header);
  // The identity in the Path lets a feed back to the list leave the
  // article out.
  if (!article.header.empty() && article.header.back() != '\n') article.header += '\n';
  article.header += "Path: " + options_.identity + "!not-for-mail\n";
  article.body = message_.substr(header_end);
  article.body_ends = check.crlf_line_ends ? LineEnds::kCrLf : LineEnds::kLf;
  article.newsgroups = std::move(check.newsgroups);
  article.message_id = check.message_id;
  article.approver = options_.approver;

  if (std::string failure; !read_password(server, failure)) {
    return finish("misconfigured", kExitTemporaryFailure, failure,
                  "not posted, the configuration is wrong: " + failure + "; to be tried again");
  }
  return post(article);
}

int Posting::post(const ArticleToPost& article) {
  PostOutcome posted = post_article(settings_.server, article);
  record_.reply = posted.reply;
  switch (posted.kind) {
    case PostOutcome::Kind::kPosted:
    case PostOutcome::Kind::kAlreadyThere: {
      settled_ = 0;
      bool already = posted.kind == PostOutcome::Kind::kAlreadyThere;
      std::string line = already ? "already posted: " + posted.text : "";
      if (!options_.repost.empty()) {
        if (!platform::remove_file(options_.repost.c_str())) {
          return finish("posted", kExitTemporaryFailure, "not removed",
                        "'" + options_.repost + "': posted, but not removed: " +
                            platform::last_error_text());
        }
        line = "'" + options_.repost + "': " + (already ? "already posted" : "posted") + "; removed";
      }
      return finish(already ? "already-posted" : "posted", 0, already ? posted.text : "", line);
    }
    case PostOutcome::Kind::kRefused:
      return refuse(posted.text, posted.reply);
    case PostOutcome::Kind::kTryAgain:
      return finish("deferred", kExitTemporaryFailure, posted.text,
                    "not posted to " + record_.server + ", to be tried again: " + posted.text);
    case PostOutcome::Kind::kMisconfigured:
      break;
  }
  return finish("misconfigured", kExitTemporaryFailure, posted.text,
                "not posted to " + record_.server + ", the configuration is wrong (" +
                    posted.keys + "): " + posted.text + "; to be tried again");
}

// The run, but for memory running out; `settled` is set to the exit status
// once the message was posted or filed, which stands whatever fails after.
int post_message(int argc, char** argv, int& settled) {
  // Taken at once, close-on-exec: nothing that this program may start holds it.
  platform::File gateway_report = platform::inherited_pipe(kOutcomeVariable);
  std::optional<Options> read = read_options(argc, argv);
  if (!read) {
    // A command line that cannot be right would bounce every message were
    // this 64: the mail server keeps them until it is mended.
    say("usage: lst2grp-post [-r] [-a APPROVER] [-d FOLDER] [-f SENDER] [-c CONFIG] [-p FILE] "
        "[PATH-IDENTITY]");
    return kExitTemporaryFailure;
  }
  const Options& options = *read;
  if (options.repost.empty() && platform::standard_input_is_terminal()) {
    say("reads the article on standard input, as lst2grp hands it over, or a filed message "
        "with -p FILE; not a terminal (lst2grp-post --help)");
    return kExitUsage;
  }
  std::string config_path = options.config_path.empty()
                                ? configuration_directory(argc > 0 ? argv[0] : nullptr) + "/lst2grp.cfg"
                                : options.config_path;
  PostSettings settings;
  std::string refusal;
  switch (load_post_settings(config_path, settings, refusal)) {
    case SettingsLoad::kLoaded:
      break;
    case SettingsLoad::kUnreadable:
      say(unreadable_configuration_line(config_path, refusal));
      return kExitTemporaryFailure;
    case SettingsLoad::kRefused:
      say("Couldn't use configuration file '" + config_path + "': " + refusal);
      return kExitTemporaryFailure;
  }
  Posting posting(options, settings, gateway_report, settled);
  if (std::optional<int> status = posting.read_message()) return *status;
  return posting.check_and_post();
}

}  // namespace

int run_poster(int argc, char** argv) {
  platform::prepare_process();
  int settled = -1;
  try {
    return post_message(argc, argv, settled);
  } catch (const std::bad_alloc&) {
    // Written as it is: there may be no memory for more.
    if (settled >= 0) {
      std::fputs("lst2grp-post: out of memory once the message was posted or filed\n", stderr);
      return settled;
    }
    std::fputs("lst2grp-post: out of memory; not posted, to be tried again\n", stderr);
    return kExitTemporaryFailure;
  }
}
