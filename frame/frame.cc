#include "frame/frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "frame/config_path.h"
#include "frame/diagnostics.h"
#include "frame/filter.h"
#include "header/field.h"
#include "header/logged_value.h"
#include "platform/folder.h"
#include "records/filing.h"
#include "records/outcome_report.h"
#include "text/text.h"

namespace {

// The frame's buffers are static: a message of any size passes through them
// without taking anything from the heap. The read buffer holds the header
// (and the body's first bytes); the body is read straight into the write
// buffer, and the spool file is written 256 KiB at a time: smaller writes
// cost the kernel more.
char read_buffer[16 * 1024];
char write_buffer[256 * 1024];


// The run's line on standard error, whole, and as its log line repeats it:
// cut to a bound, and empty while the run has not failed. The line is
// formatted first, then escaped (text/text.h) into the line that is written:
// a value from outside in it shows no control byte.
char format_buffer[16 * 1024];
char escape_room[4 * sizeof format_buffer];
char failure_line[512];

// What the hand-off command said of its hand-off, where its gateway takes it.
char command_report[kOutcomeReportLimit];

// Writes one line on standard error, in one write; a failure's line is kept
// for the log line too. `format` is always a text of this file's; what comes
// from outside is only an argument.
void write_line(bool failure, const char* format, std::va_list arguments) {
  // A byte of the bound is kept for the line end.
  constexpr std::size_t kMostText = sizeof format_buffer - 2;
  int length = std::vsnprintf(format_buffer, kMostText + 1, format, arguments);
  if (length < 0) return;
  std::string_view formatted(format_buffer, std::min(static_cast<std::size_t>(length), kMostText));
  std::string_view written = write_diagnostic("", formatted, kMostText, escape_room);
  if (failure) {
    std::size_t kept = std::min(written.size(), sizeof failure_line - 1);
    std::copy_n(written.data(), kept, failure_line);
    failure_line[kept] = '\0';
  }
}

// Reports a failure.
[[gnu::format(printf, 1, 2)]] void report_failure(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write_line(true, format, arguments);
  va_end(arguments);
}

// Says what became of a message that was not handed off, which is no failure.
[[gnu::format(printf, 1, 2)]] void tell(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write_line(false, format, arguments);
  va_end(arguments);
}

// What a run's log line tells beside the gateway's facts.
struct RunRecord {
  std::size_t size = 0;                              // bytes of the message read
  std::optional<platform::CommandOutcome> hand_off;  // when a command was run
  std::string filed_as;  // the file that the message was filed in
  std::string reason;    // why it was filed, or why nothing was handed off
  std::string outcome;   // the journal's word for it
  // Set aside, with its log and journal lines to come with its later turn.
  bool lines_later = false;
};

// Runs `line` with `spool_lock` held for as long as the command runs, and
// waits for its end. A command that could not be started, failed or was
// killed is reported by one line on standard error.
platform::CommandOutcome run_command(const std::string& line, const platform::File& spool_lock,
                                     platform::CommandReport& said) {
  platform::CommandOutcome outcome = platform::run_shell_command(line, spool_lock, said);
  switch (outcome.kind) {
    case platform::CommandOutcome::Kind::kNotStarted:
      report_failure("Couldn't run command '%s': %s", line.c_str(), std::strerror(outcome.value));
      break;
    case platform::CommandOutcome::Kind::kSignaled:
      report_failure("Command '%s' was killed by signal %d", line.c_str(), outcome.value);
      break;
    case platform::CommandOutcome::Kind::kExited:
      if (outcome.value != 0) {
        report_failure("Command '%s' failed with status %d", line.c_str(), outcome.value);
      }
      break;
  }
  return outcome;
}

std::optional<int> status_of_hand_off(const platform::CommandOutcome& outcome) {
  if (outcome.succeeded()) return std::nullopt;
  // A program that chose a sysexits status has decided between a temporary
  // and a permanent failure itself.
  if (outcome.kind == platform::CommandOutcome::Kind::kExited &&
      is_sysexits_status(outcome.value)) {
    return outcome.value;
  }
  return kExitTemporaryFailure;
}

// What a command that succeeded said became of the message, where it is
// one of the words that its gateway takes: the journal's outcome, the file
// and the reason. Into the room that the record holds already, so that the
// journal line takes nothing from the heap once the message is handed off.
void take_report(std::string_view said, std::span<const std::string_view> words,
                 RunRecord& record) {
  std::optional<OutcomeReport> report = parse_outcome_report(said, words);
  if (!report) return;
  record.outcome.assign(report->outcome);
  record.filed_as.assign(report->filed);
  record.reason.assign(report->reason);
}

// Files the spooled message in `folder` because of `reason`.
std::optional<int> file_decided(const std::string& folder, const std::string& reason,
                                const char* spool_name, RunRecord& record) {
  record.reason = reason;
  Filing filing = file_message(folder, reason, spool_name, write_buffer);
  if (!filing.filed) {
    report_failure("%s; the message is kept (%s)", filing.failure.c_str(), reason.c_str());
    return kExitTemporaryFailure;
  }
  tell("Filed as '%s': %s", filing.path.c_str(), reason.c_str());
  record.filed_as = std::move(filing.path);
  return std::nullopt;
}

// Carries out what the gateway decided for the spooled message. Gives the
// exit status that overrides the gateway's own, as spool_message() does.
std::optional<int> hand_off(const HandOff& decision, const char* spool_name,
                            const platform::File& spool_lock, RunRecord& record) {
  switch (decision.kind) {
    case HandOff::Kind::kCommand: {
      record.reason = decision.remark;
      if (!decision.filters.empty()) {
        FilterVerdict verdict = run_filters(decision.filters, decision.filter_seconds, spool_name);
        switch (verdict.kind) {
          case FilterVerdict::Kind::kKept:
            report_failure("%s; the message is kept", verdict.text.c_str());
            return kExitTemporaryFailure;
          case FilterVerdict::Kind::kSpam:
            record.outcome = kOutcomeSpam;
            return file_decided(decision.folder, verdict.text, spool_name, record);
          case FilterVerdict::Kind::kPassed:
            record.reason += (record.reason.empty() ? "" : "; ") + verdict.text;
            break;
        }
      }
      if (!decision.remark.empty()) tell("Handing off: %s", decision.remark.c_str());
      const bool reported = !decision.reported_outcomes.empty();
      platform::CommandReport said{kOutcomeVariable,
                                   reported ? std::span<char>(command_report) : std::span<char>()};
      if (reported) {
        record.filed_as.reserve(sizeof command_report);
        record.reason.reserve(sizeof command_report);
      }
      record.hand_off = run_command(decision.text, spool_lock, said);
      std::optional<int> status = status_of_hand_off(*record.hand_off);
      if (!status) take_report({command_report, said.size}, decision.reported_outcomes, record);
      return status;
    }
    case HandOff::Kind::kFile:
      return file_decided(decision.folder, decision.text, spool_name, record);
    case HandOff::Kind::kNone:
      record.reason = decision.text;
      if (!decision.text.empty()) tell("Not handed off: %s", decision.text.c_str());
      return std::nullopt;
    case HandOff::Kind::kSetAside:
      record.reason = decision.text;
      if (!decision.text.empty()) tell("Set aside: %s", decision.text.c_str());
      return std::nullopt;
  }
  return std::nullopt;
}

std::string hand_off_words(const RunRecord& record) {
  const std::optional<platform::CommandOutcome>& outcome = record.hand_off;
  if (!outcome) return record.filed_as.empty() ? "none" : "filed";
  switch (outcome->kind) {
    case platform::CommandOutcome::Kind::kExited:
      return "exited-" + std::to_string(outcome->value);
    case platform::CommandOutcome::Kind::kSignaled:
      return "killed-" + std::to_string(outcome->value);
    case platform::CommandOutcome::Kind::kNotStarted:
      break;
  }
  return "not-started";
}

// What a run's log line and journal line say: the message's facts, the
// hand-off's end, the status, and the filing, the failure's line or the
// reason for handing nothing off. Nothing from the message is ever a format.
// Appended to `line`, which has room for them: so that once a message is
// handed off, its journal line takes nothing more from the heap.
void append_run_words(std::string& line, const LogFacts& facts, const RunRecord& record,
                      int status) {
  LogWords words(line);
  words.message_id(facts.message_id);
  words.number("size", static_cast<long long>(record.size));
  words.words(facts.route);
  words.word("handoff", hand_off_words(record));
  words.number("status", status);
  if (!record.filed_as.empty()) words.word("filed", record.filed_as);
  if (failure_line[0] != '\0') {
    words.free_text("error", failure_line);
  } else if (!record.reason.empty()) {
    words.free_text("reason", record.reason);
  }
}

// The room that a text takes once escaped, for each of its bytes; and the
// room that a run's line needs beside its route, reason and file.
constexpr std::size_t kEscapedRoom = 4;
constexpr std::size_t kRunWordsRoom =
    kEscapedRoom * (LoggedValue::kLimit + sizeof failure_line) + 256;

// The room that the verdicts of the message's filters take in its journal
// line, escaped.
std::size_t filter_room(const HandOff& decision) {
  std::size_t room = 0;
  for (const std::string& command : decision.filters) {
    room += kEscapedRoom * (command.size() + kFilterVerdictRoom);
  }
  return room;
}

// The record of the line that `journal` appended (or, where it could not,
// of the message alone) in the history: for a line that stops a repeat,
// in storage before the run ends. Once the message is handed off nothing
// here may end the run otherwise than the hand-off did: a failure, out of
// memory too, is a line on standard error.
void record_in_history(History& history, const Journal& journal, std::string_view id,
                       long long seconds, const RunRecord& record, std::size_t length,
                       bool stops_repeat, bool handed_on) {
  std::string failure;
  try {
    std::optional<std::size_t> offset = journal.line_offset();
    if (history.record(id, seconds, record.outcome, journal.day(), offset.value_or(kNoLineOffset),
                       offset ? length : 0,
                       stops_repeat ? Durability::kSynced : Durability::kLazy, failure)) {
      return;
    }
  } catch (const std::bad_alloc&) {
    failure = "Couldn't record the message in the store: out of memory";
  }
  report_failure("%s; %s", failure.c_str(),
                 handed_on ? "the message was handed on all the same" : "the message is kept");
}

// Hands the message off as the gateway decides, unless the history holds it
// as handed off already, and records what became of it in the journal and
// its history. A journal or history that cannot be opened or read, or that
// has no room for the line, keeps the message before anything is handed
// off. Once the message is handed off, the run ends as the hand-off did,
// even where its line or record then cannot be written (the failure is on
// standard error and in the log line): a run that failed for it would be
// run again, and hand the message off again. In the message's own turn
// (`own_turn`) the gateway may first set it aside, once the journal is
// open. `history`, where given, is the run's, opened by the first message.
std::optional<int> hand_off_and_journal(Gateway& gateway, const char* spool_name,
                                        const platform::File& spool_lock, RunRecord& record,
                                        bool own_turn, History* history) {
  JournalSettings settings = gateway.journal();
  const bool journaled = !settings.folder.empty();
  const bool kept_in_store = journaled && gateway.keeps_history();
  Journal journal;
  History own_history;
  History& kept = history != nullptr ? *history : own_history;
  std::string failure;
  if (journaled && !journal.open(settings, failure)) {
    report_failure("%s; the message is kept", failure.c_str());
    return kExitTemporaryFailure;
  }
  if (own_turn && !gateway.set_aside(spool_name, kept, failure)) {
    report_failure("%s; the message is kept", failure.c_str());
    return kExitTemporaryFailure;
  }
  HandOff decision = gateway.hand_off();
  LogFacts facts = gateway.facts();
  char id_room[LoggedValue::kLimit * 4];
  std::string_view id = escaped_for_line(facts.message_id, kWordSeparators, id_room);
  std::string line;
  line.reserve(kRunWordsRoom + facts.route.size() + decision.folder.size() + sizeof command_report +
               kEscapedRoom * (decision.text.size() + decision.remark.size() +
                               decision.outcome.size() + sizeof command_report) +
               filter_room(decision) + 64);
  // The line's room is taken before the hand-off, so that a full disk keeps
  // the message rather than hand it off without its line.
  if (journaled && !journal.reserve(line.capacity(), failure)) {
    report_failure("%s; the message is kept", failure.c_str());
    return kExitTemporaryFailure;
  }
  // Where the history stops a repeat, every day must have been read into it.
  if (kept_in_store && !kept.is_open() &&
      !kept.open(settings.folder, decision.once, settings.days, failure)) {
    report_failure("%s; the message is kept", failure.c_str());
    return kExitTemporaryFailure;
  }
  bool held = false;
  if (decision.kind == HandOff::Kind::kCommand && decision.once && kept_in_store && !id.empty() &&
      !kept.holds(id, decision.outcome, held, failure)) {
    report_failure("%s; the message is kept", failure.c_str());
    return kExitTemporaryFailure;
  }
  std::optional<int> result;
  if (held) {
    record.outcome = "repeat";
    record.reason = "already " + decision.outcome;
    tell("Not handed off: already %s (the journal holds it)", decision.outcome.c_str());
  } else {
    result = hand_off(decision, spool_name, spool_lock, record);
    if (result) {
      record.outcome = "failed";
    } else if (record.outcome.empty()) {
      record.outcome = decision.outcome;
    }
  }
  record.lines_later = decision.kind == HandOff::Kind::kSetAside && decision.outcome.empty();
  if (!journaled || record.lines_later) return result;
  const long long seconds = platform::seconds_now();
  line += "time=";
  line += platform::utc_time(seconds).text;
  line += " outcome=";
  line += record.outcome;
  line += ' ';
  append_run_words(line, facts, record, result.value_or(gateway.exit_status()));
  line += '\n';
  // The text line is the administrator's log: the record in the store,
  // synced where it stops a repeat, is what the next run asks.
  if (!journal.append(line, false, failure)) {
    report_failure("%s; %s", failure.c_str(),
           result ? "the message is kept" : "the message was handed on all the same");
  }
  if (kept_in_store) {
    record_in_history(kept, journal, id, seconds, record, line.size(), decision.once, !result);
  }
  return result;
}

}  // namespace

bool ends_header(std::string_view line, platform::InputStream::Mode mode) {
  // In text mode every CR LF has become LF, so a CR LF left there was CR CR
  // LF, and holds a CR.
  return line == "\n" || (line == "\r\n" && mode == platform::InputStream::Mode::kUntranslated);
}

CopyResult copy_body(LineReader& reader, platform::InputStream& input, SpoolWriter& spool,
                     Gateway* reading) {
  std::string_view buffered = reader.take_buffered();
  spool.write(buffered);
  if (reading != nullptr) reading->body_read(buffered);
  if (reader.input_ended()) return spool.failed() ? CopyResult::kWriteFailed : CopyResult::kCopied;
  for (;;) {
    if (spool.failed()) return CopyResult::kWriteFailed;
    std::span<char> room = spool.room();
    // The stream needs room for two bytes: a CR and what follows it.
    char small[2];
    bool into_room = room.size() >= sizeof small;
    long count = into_room ? input.read(room.data(), room.size()) : input.read(small, sizeof small);
    if (count < 0) return CopyResult::kReadFailed;
    if (count == 0) return CopyResult::kCopied;
    auto length = static_cast<std::size_t>(count);
    std::string_view bytes = into_room ? std::string_view(room.data(), length)
                                       : std::string_view(small, length);
    if (reading != nullptr) reading->body_read(bytes);
    if (into_room) {
      spool.commit(length);
    } else {
      spool.write(bytes);
    }
  }
}

namespace {

// Reads the message from `file`, untranslated where it is the file
// `input_name`, or from standard input in text mode when that is null;
// spools it through the gateway's filter, hands it off and removes the spool
// file. A message that is read from the file at the spool name is refused,
// and that file left as it is: the spool file would replace it, and a failed
// hand-off lose it.
// The directory that a spool file's failure names, the one that the run
// works in: "." where even that cannot be told.
std::string run_directory() {
  try {
    std::string directory = platform::real_path(".");
    return directory.empty() ? std::string(".") : directory;
  } catch (const std::bad_alloc&) {
    return std::string(".");  // short enough to need no memory
  }
}

// Gives the exit status that overrides the gateway's own:
// kExitTemporaryFailure when the message could not be passed on, or the
// hand-off command's status where that lies in the sysexits range (64 to 78);
// nothing otherwise. Every failure is reported by one line on standard error.
// `record` gets the message's size and the hand-off's outcome; `history`,
// where given, is the one that a run of many messages keeps open.
std::optional<int> spool_message(platform::File file, const char* input_name, Gateway& gateway,
                                 RunRecord& record, History* history) {
  const char* spool_name = gateway.spool_name();
  platform::SpoolFile spool;
  switch (platform::open_spool_file(spool_name, file, spool)) {
    case platform::SpoolOpening::kOpened:
      break;
    case platform::SpoolOpening::kFailed:
      report_failure("Couldn't open temporary output file '%s' in %s: %s", spool_name,
             run_directory().c_str(), std::strerror(spool.error));
      return kExitTemporaryFailure;
    case platform::SpoolOpening::kFromInput:
      report_failure("Couldn't open temporary output file '%s' in %s: the message is read from it",
             spool_name, run_directory().c_str());
      return kExitTemporaryFailure;
  }

  // Only now, while this run holds the spool file: a writer that may run
  // ahead by a larger pipe buffer is woken less often.
  file.enlarge_pipe();
  platform::InputStream input(std::move(file), message_mode(input_name != nullptr));
  // From here on the spool file is ours, under its lock, until it is removed.
  LineReader reader(input, read_buffer, kLineLimit);
  SpoolWriter writer(spool.stream, write_buffer);
  CopyResult copied = copy_message(reader, input, gateway, writer);
  record.size = input.bytes_read();
  int read_error = input.error();
  input.close();  // only read from: its close cannot lose anything
  bool written = writer.finish();

  std::optional<int> result;
  if (copied == CopyResult::kReadFailed) {
    if (input_name != nullptr) {
      report_failure("Couldn't read input file '%s': %s", input_name, std::strerror(read_error));
    } else {
      report_failure("Couldn't read standard input: %s", std::strerror(read_error));
    }
    result = kExitTemporaryFailure;
  } else if (copied == CopyResult::kWriteFailed || !written) {
    report_failure("Couldn't write temporary output file '%s': %s", spool_name,
           std::strerror(writer.error()));
    result = kExitTemporaryFailure;
  } else {
    try {
      result = hand_off_and_journal(gateway, spool_name, spool.lock, record, true, history);
    } catch (const std::bad_alloc&) {
      report_failure("Couldn't run command: out of memory");
      result = kExitTemporaryFailure;
    }
  }
  platform::remove_file(spool_name);
  return result;  // the lock goes with `spool`, after the removal
}

// The run's one log line, when its configuration asks for it: at err with
// the words of its failure line, else at info.
void log_run(const Gateway& gateway, const RunRecord& record, int status,
             std::string_view program) {
  if (!gateway.logs_to_system()) return;
  LogFacts facts = gateway.facts();
  std::string line;
  line.reserve(kRunWordsRoom + facts.route.size() + kEscapedRoom * record.reason.size() +
               record.filed_as.size());
  append_run_words(line, facts, record, status);
  bool failed = failure_line[0] != '\0';
  std::size_t slash = program.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  platform::send_to_system_log(failed, name, line);
}

// One later turn of the gateway's: takes the spool file, has the gateway
// write what the turn hands off, hands that off and removes the file. Gives
// the exit status that overrides the gateway's own, as spool_message() does;
// `start` says how the turn began.
std::optional<int> take_later_turn(Gateway& gateway, RunRecord& record, TurnStart& start) {
  const char* spool_name = gateway.spool_name();
  platform::SpoolFile spool;
  // No input: nothing that a run reads can be the file at the spool name.
  platform::File no_input;
  if (platform::open_spool_file(spool_name, no_input, spool) != platform::SpoolOpening::kOpened) {
    start.own = true;
    report_failure("Couldn't open temporary output file '%s' in %s: %s", spool_name,
           run_directory().c_str(), std::strerror(spool.error));
    return kExitTemporaryFailure;
  }
  std::optional<int> result;
  SpoolWriter writer(spool.stream, write_buffer);
  try {
    start = gateway.begin_turn(writer);
  } catch (const std::bad_alloc&) {
    start = {TurnStart::Kind::kFailed, true, {}};
  }
  bool written = writer.finish();
  record.size = writer.position();
  if (start.kind == TurnStart::Kind::kFailed) {
    report_failure("%s",
                   start.failure.empty() ? "Couldn't go on: out of memory" : start.failure.c_str());
    result = kExitTemporaryFailure;
  } else if (start.kind == TurnStart::Kind::kWritten && !written) {
    report_failure("Couldn't write temporary output file '%s': %s", spool_name,
           std::strerror(writer.error()));
    result = kExitTemporaryFailure;
  } else if (start.kind == TurnStart::Kind::kWritten) {
    try {
      result = hand_off_and_journal(gateway, spool_name, spool.lock, record, false, nullptr);
    } catch (const std::bad_alloc&) {
      report_failure("Couldn't run command: out of memory");
      result = kExitTemporaryFailure;
    }
    std::string failure;
    if (!gateway.end_turn(record.hand_off && record.hand_off->succeeded(), failure)) {
      report_failure("%s", failure.c_str());
    }
  }
  platform::remove_file(spool_name);
  return result;
}

// The gateway's later turns, each when it is due, with its log line. Gives
// the exit status that the failure of a turn that hands off the run's own
// message sets; the others' failures are theirs, told on standard error and
// in their journal and log lines.
std::optional<int> take_later_turns(Gateway& gateway, std::string_view program) {
  std::optional<int> result;
  while (std::optional<std::int64_t> when = gateway.next_turn()) {
    platform::sleep_until_nanoseconds(*when);
    failure_line[0] = '\0';
    RunRecord record;
    TurnStart start;
    std::optional<int> status = take_later_turn(gateway, record, start);
    if (status && start.own) result = status;
    if (start.kind == TurnStart::Kind::kNothing && !status) continue;
    try {
      log_run(gateway, record, status.value_or(gateway.exit_status()), program);
    } catch (const std::bad_alloc&) {
      // The line is lost; the turn's outcome stands.
    }
  }
  return result;
}

// The end of a message's run, `status` what its hand-off gave: its log line,
// unless a later turn writes it, and the gateway's later turns where its own
// went through. Gives the status that overrides the gateway's own.
std::optional<int> end_message(Gateway& gateway, const RunRecord& record,
                               std::optional<int> status, std::string_view program) {
  try {
    if (!record.lines_later) {
      log_run(gateway, record, status.value_or(gateway.exit_status()), program);
    }
  } catch (const std::bad_alloc&) {
    // The line is lost; the run's outcome stands.
  }
  if (!status) status = take_later_turns(gateway, program);
  return status;
}

}  // namespace

CopyResult copy_message(LineReader& reader, platform::InputStream& input, Gateway& gateway,
                        SpoolWriter& spool, bool* header_ended) {
  bool at_line_start = true;
  std::string_view line;
  for (;;) {
    switch (reader.next(line)) {
      case LineReader::Status::kEnd:
        if (gateway.end_header(spool)) gateway.end_body(spool);
        return spool.failed() ? CopyResult::kWriteFailed : CopyResult::kCopied;
      case LineReader::Status::kError:
        return CopyResult::kReadFailed;
      case LineReader::Status::kLine:
        break;
    }
    if (at_line_start && ends_header(line, input.mode())) {
      if (header_ended != nullptr) *header_ended = true;
      bool reads_body = gateway.end_header(spool);
      spool.write(line);
      if (reads_body) gateway.body_read(line);
      CopyResult copied = copy_body(reader, input, spool, reads_body ? &gateway : nullptr);
      if (copied == CopyResult::kCopied && reads_body) {
        gateway.end_body(spool);
        if (spool.failed()) return CopyResult::kWriteFailed;
      }
      return copied;
    }
    gateway.filter_line(line, spool);
    if (spool.failed()) return CopyResult::kWriteFailed;
    at_line_start = line.back() == '\n';
  }
}

namespace {

// Loads the gateway's settings from the configuration beside the program;
// false, with the failure reported, where they cannot be used.
bool load_settings(const char* first_argument, Gateway& gateway) {
  std::string config_path;
  std::string refusal;
  SettingsLoad loaded = SettingsLoad::kUnreadable;
  try {
    config_path = derive_config_path(platform::program_path(first_argument));
    loaded = gateway.load_settings(config_path, refusal);
  } catch (const std::bad_alloc&) {
    // Without memory for its path there is no configuration either.
    loaded = SettingsLoad::kUnreadable;
  }
  if (loaded == SettingsLoad::kLoaded) return true;
  if (loaded == SettingsLoad::kRefused) {
    report_failure("Couldn't use configuration file '%s': %s", config_path.c_str(),
                   refusal.c_str());
  } else if (config_path.empty()) {
    // Named as well as it can be without memory: beside the program as called.
    std::string_view stem = config_path_stem(first_argument != nullptr ? first_argument : "");
    report_failure("Couldn't read configuration file '%.*s.cfg': %s", static_cast<int>(stem.size()),
           stem.data(), std::strerror(ENOMEM));
  } else {
    // Only memory running out leaves the reason unsaid.
    std::string line = unreadable_configuration_line(
        config_path, refusal.empty() ? std::strerror(ENOMEM) : refusal.c_str());
    report_failure("%s", line.c_str());
  }
  return false;
}

}  // namespace

int run_gateway(int argc, char** argv, Gateway& gateway) {
  platform::prepare_process();
  const char* first_argument = argc > 0 ? argv[0] : nullptr;
  std::optional<int> status;
  if (!load_settings(first_argument, gateway)) {
    status = kExitTemporaryFailure;
  } else {
    RunRecord record;
    const char* input_name = argc > 1 ? argv[1] : nullptr;
    platform::File file = input_name != nullptr ? platform::open_for_reading(input_name)
                                                : platform::File::standard_input();
    if (!file.is_open()) {
      report_failure("Couldn't open input file '%s': %s", input_name, std::strerror(file.error()));
      status = kExitTemporaryFailure;
    } else {
      status = spool_message(std::move(file), input_name, gateway, record, nullptr);
    }
    status = end_message(gateway, record, status,
                         first_argument != nullptr ? first_argument : "");
  }
  gateway.release_settings();
  return status.value_or(gateway.exit_status());
}

int run_later_turns(int argc, char** argv, Gateway& gateway) {
  platform::prepare_process();
  const char* first_argument = argc > 0 ? argv[0] : nullptr;
  int status = kExitTemporaryFailure;
  if (load_settings(first_argument, gateway)) {
    status = 0;
    try {
      while (gateway.find_later_turns()) {
        std::optional<int> failed =
            take_later_turns(gateway, first_argument != nullptr ? first_argument : "");
        if (failed) status = *failed;
      }
    } catch (const std::bad_alloc&) {
      report_failure("Couldn't go on: out of memory");
      status = kExitTemporaryFailure;
    }
  }
  gateway.release_settings();
  return status;
}

int run_message(platform::File input, const char* input_name, Gateway& gateway,
                std::string_view program, History* history, std::string* outcome) {
  failure_line[0] = '\0';
  RunRecord record;
  std::optional<int> status = spool_message(std::move(input), input_name, gateway, record, history);
  status = end_message(gateway, record, status, program);
  if (outcome != nullptr) *outcome = record.outcome;
  return status.value_or(gateway.exit_status());
}
