// The run of one message, the same in both gateways: derive the configuration
// path, let the gateway load its settings, copy the message into the spool
// file (its header line by line through the gateway's filter, its body as it
// is), let the gateway hand the spool file on, remove it, let the gateway
// release its settings, and give the exit status.
//
// The header is the lines up to the first empty line; that line and all
// after it are the body. An empty line is one that begins where a line
// begins (at the start of the message or after an LF) and holds only its
// line end: LF, or from a named file also CR LF.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/shared_settings.h"
#include "frame/exit_status.h"
#include "platform/line_reader.h"
#include "platform/platform.h"
#include "platform/spool_writer.h"
#include "records/history.h"
#include "records/journal.h"

// The most bytes of one header line as the filter gets it.
constexpr std::size_t kLineLimit = 8194;

// What becomes of a message once it is spooled, as the gateway decides.
struct HandOff {
  enum class Kind {
    kCommand,  // `text` is the command line that hands the spool file on
    kFile,     // the message is filed in `folder` (records/filing.h); `text` says why
    kNone,     // nothing is handed off; `text`, where not empty, says why
    // The gateway has set the message aside (Gateway::set_aside) to hand it
    // off in a later turn; `text`, where not empty, says so.
    kSetAside,
  };
  Kind kind = Kind::kNone;
  std::string text;
  std::string folder;
  // The journal's word for what became of the message once it is done
  // ("posted", "filed", "loop", ...). Empty for kSetAside: the message's
  // line comes with the later turn that hands it off.
  std::string outcome;
  // kCommand: only when the journal does not hold the message with
  // `outcome` already; else it is a repeat, which is not handed off.
  bool once = false;
  // kCommand: the words that the command may report in place of `outcome`
  // once it has succeeded (records/outcome_report.h); none: it gets no means
  // to report.
  std::span<const std::string_view> reported_outcomes = {};
  // kCommand: what the run's line on standard error, its log line and its
  // journal line say of the message beside the command's end.
  std::string remark = {};
  // kCommand: the spam filters that are to pass the message first, each
  // given `filter_seconds` (frame/filter.h); a message that one calls spam
  // is filed in `folder`, one that gets no verdict is kept.
  std::vector<std::string> filters = {};
  int filter_seconds = 0;
};

// What a run's log line says of the message, in the gateway's words.
struct LogFacts {
  std::string_view message_id;  // empty when the header has none
  std::string route;            // the route taken, or that none was
};

// How a later turn of a gateway's begins (Gateway::begin_turn).
struct TurnStart {
  enum class Kind {
    kNothing,  // nothing is left to hand off: another run has done it
    kWritten,  // what is to be handed off is in the spool writer
    kFailed,   // it could not be written; `failure` says what failed and why
  };
  Kind kind = Kind::kNothing;
  // Whether the turn hands off the run's own message: only then does its
  // failure decide the run's exit status.
  bool own = false;
  std::string failure;
};

// What a gateway plugs into the frame. The frame calls, in this order:
// load_settings(); only when it gave kLoaded, filter_line() for each header
// line, end_header() once the header has ended, body_read() and end_body()
// when it asked for them, set_aside(), hand_off(), journal() and facts();
// then, while next_turn() gives a time, a later turn at that time:
// begin_turn() and, when it wrote something, hand_off(), journal(), facts()
// and end_turn(); release_settings() in every run; exit_status() last,
// unless the frame decided the status itself.
class Gateway {
 public:
  virtual ~Gateway() = default;

  // The spool file's name, without directory: it lies in the current one.
  virtual const char* spool_name() const = 0;

  // Reads the configuration at `config_path` into the gateway's settings,
  // silently: the frame reports what went wrong, and then does not read the
  // message. With kRefused, `refusal` names the line and what is wrong there;
  // with kUnreadable it gives the system's reason, as strerror(3) words it,
  // where memory was left to say it.
  virtual SettingsLoad load_settings(const std::string& config_path, std::string& refusal) = 0;

  // Gets each line of the message's header in input order (a line longer
  // than kLineLimit in pieces), its line end included where it has one;
  // writes what becomes of it to `spool`. Never sees the empty line that
  // ends the header, nor the body.
  virtual void filter_line(std::string_view line, SpoolWriter& spool) = 0;

  // The header has ended: the empty line that ends it comes next, or the
  // input ended without one. What is written to `spool` goes at the end of
  // the header. Returns true when the gateway is to see the body as well.
  virtual bool end_header(SpoolWriter& spool) = 0;

  // When end_header() asked for them: the body's bytes, in pieces, as they
  // are spooled; then its end, when the gateway may overwrite bytes that it
  // wrote before (SpoolWriter::patch).
  virtual void body_read(std::string_view) {}
  virtual void end_body(SpoolWriter&) {}

  // What becomes of the message; asked once the whole message is spooled.
  // The frame runs a command line through the command interpreter, which
  // carries out its "<" redirection, or files the message, or writes the
  // reason for handing nothing off as one line on standard error; it removes
  // the spool file afterwards. May throw std::bad_alloc, which keeps the
  // message.
  virtual HandOff hand_off() const = 0;

  // Once the message is spooled in the file `spool_name`, under the spool
  // file's lock, before hand_off(): the gateway may set it aside, in a place
  // of its own, to hand it off in a later turn. `history` is the run's,
  // which the frame asks next (open where an earlier message of the run
  // opened it): a gateway that keeps state of its own in the store beside
  // the journal opens it there (History::open) and uses its store(), as a
  // process opens a store once. False, with `failure` saying what failed
  // and why, keeps the message. May throw std::bad_alloc, which keeps it too.
  virtual bool set_aside(const char* /*spool_name*/, History& /*history*/,
                         std::string& /*failure*/) {
    return true;
  }

  // The time (nanoseconds since 1970) of the gateway's next later turn, once the
  // message's own turn is over; nothing when it has none. The frame waits
  // for it holding no lock, so that other runs take their turns meanwhile,
  // and then takes the spool file again.
  virtual std::optional<std::int64_t> next_turn() const { return std::nullopt; }
  // A later turn, under the spool file's lock: writes what it hands off to
  // `spool`. May throw std::bad_alloc, which ends the run's later turns.
  virtual TurnStart begin_turn(SpoolWriter& /*spool*/) { return {}; }
  // The later turn's hand-off has ended, and `handed_off` tells whether the
  // command succeeded. False, with `failure` saying what failed and why,
  // when the gateway could not record that.
  virtual bool end_turn(bool /*handed_off*/, std::string& /*failure*/) { return true; }
  // In a run with no message of its own (run_later_turns()): gives the
  // gateway its later turns anew, once those it had are over; false when it
  // has none left to take.
  virtual bool find_later_turns() { return false; }

  // What the run's log line and journal line say of the message. Asked once
  // the message is spooled, before release_settings(). May throw
  // std::bad_alloc, which leaves the run without them.
  virtual LogFacts facts() const = 0;
  // Whether the configuration asks for a log line ("Log syslog").
  virtual bool logs_to_system() const = 0;
  // Where the gateway's journal is; asked once the message is spooled.
  virtual JournalSettings journal() const = 0;
  // Whether the run keeps the journal's history in the store beside it
  // (records/history.h): a gateway whose hand-off stops no repeat, where
  // another's history refuses one, has its journal in the text days alone,
  // and listgate status brings the store up to them when it asks.
  virtual bool keeps_history() const { return true; }

  // Releases the settings; called once at the end of every run.
  virtual void release_settings() = 0;

  // The gateway's own exit status, from its per-message state.
  virtual int exit_status() const = 0;
};

// How copy_message() ended.
enum class CopyResult {
  kCopied,       // the whole input is in the spool writer
  kReadFailed,   // a read of the input failed
  kWriteFailed,  // a write failed (spool.failed())
};

// How a message is read: a named file untranslated, standard input as text,
// since a mail server may hand a message over with CR LF line ends.
constexpr platform::InputStream::Mode message_mode(bool named_file) {
  return named_file ? platform::InputStream::Mode::kUntranslated
                    : platform::InputStream::Mode::kText;
}

// Whether `line`, which begins where a line begins, is the empty line that
// ends the header of a message read in `mode`.
bool ends_header(std::string_view line, platform::InputStream::Mode mode);

// Copies the rest of the input into `spool` as it is, from the bytes that
// `reader` holds on, read straight into the writer's buffer; to `reading`
// as well, where not null (Gateway::body_read()).
CopyResult copy_body(LineReader& reader, platform::InputStream& input, SpoolWriter& spool,
                     Gateway* reading = nullptr);

// Copies the message that `reader` reads from `input` into `spool`: each
// header line through the gateway's filter, the empty line that ends the
// header and the whole body as they are. `header_ended`, where given, is set
// once that empty line has come, for a caller that shows where the header
// ends.
CopyResult copy_message(LineReader& reader, platform::InputStream& input, Gateway& gateway,
                        SpoolWriter& spool, bool* header_ended = nullptr);

// One whole run with the program arguments; gives the exit status (0-255).
// A configuration that cannot be read is reported by one line on standard
// error and gives kExitTemporaryFailure; the message is then not opened.
int run_gateway(int argc, char** argv, Gateway& gateway);

// A run with no message, for a gateway whose later turns others left it
// (Gateway::find_later_turns()): loads the settings as run_gateway() does,
// then takes the later turns, each when it is due, until the gateway finds
// none. Gives the exit status: kExitTemporaryFailure where the
// configuration cannot be used, that of the last turn that failed (each told
// on standard error, and in its journal and log lines), else 0.
int run_later_turns(int argc, char** argv, Gateway& gateway);

// One message of a run that hands on many (listgate pull), for a gateway
// whose settings are loaded: read from `input`, byte for byte, as from the
// file `input_name`, which lines name; spooled, handed off, journaled and
// logged (as `program`) as in a run of its own, with `history`, where
// given, the run's history, opened by its first message and kept open for
// the rest; the gateway's settings are left to the caller. Gives the exit
// status that such a run would, and sets `outcome`, where given, to its
// journal line's word ("mailed", "repeat", "held", ...; empty where the run
// wrote none).
int run_message(platform::File input, const char* input_name, Gateway& gateway,
                std::string_view program, History* history, std::string* outcome = nullptr);
