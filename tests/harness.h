// Runs the real programs as a mail or news server would: copied into a
// scratch directory beside their configuration, started in a working
// directory of their own with a message on standard input or as a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RunResult {
  int status;                // the exit status, or 128 + the signal that ended it
  std::string error_output;  // everything written to standard error
};

// A program starts as a mail or news server may leave it: SIGPIPE and SIGXFSZ
// at their defaults, SIGCHLD ignored, standard input a pipe in non-blocking
// mode that a process of its own feeds, standard error a pipe, no other
// descriptor open, and the leader of a process group of its own, as Postfix
// and Exim start a pipe's command, whose time-outs kill that group.
struct RunOptions {
  std::vector<std::string> arguments;   // after the program path
  std::string standard_input;           // the bytes fed to standard input
  bool pause_in_input = false;          // half of them, a pause, the rest
  std::optional<long> file_size_limit;  // RLIMIT_FSIZE in bytes
  bool close_standard_input = false;    // started with descriptor 0 closed
  bool close_standard_output = false;   // ... with descriptor 1 closed
  bool close_standard_error = false;    // ... with descriptor 2 closed (nothing is read)
  // Standard input read from this file instead of the pipe.
  std::optional<std::filesystem::path> standard_input_file;
  // Standard output written to this file, made or emptied, instead of the
  // test's own.
  std::optional<std::filesystem::path> standard_output_file;
  bool standard_error_unread = false;   // a pipe that nobody reads
  std::optional<unsigned> user;         // run under this user and group id (needs root)
  // The system logger's socket: bound over /dev/log in a mount namespace of
  // the run's own, whose /dev holds only it, null, zero, full, random,
  // urandom and fd (needs root; the run exits 126 when it cannot be made).
  std::optional<std::filesystem::path> system_log;
  // /bin/sh, in a mount namespace of the run's own, a file that cannot be
  // executed (needs root; the run exits 126 when it cannot be made).
  bool unexecutable_shell = false;
  // A file system of this many bytes, empty (a tmpfs), at this path, in a
  // mount namespace of the run's own: a disk that fills (needs root; the run
  // exits 126 when it cannot be made).
  std::optional<std::pair<std::filesystem::path, std::size_t>> small_filesystem;
  // Variables set in the run's environment, beside the test's own.
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard input the other side of a terminal (a pseudo-terminal, raw)
  // that a process of its own writes these bytes to and then hangs up: a
  // read after them fails (EIO), as on a line that dropped.
  std::optional<std::string> terminal_input;
  // Started holding descriptor 7 too (open on /dev/null), as a careless
  // caller may leave one.
  bool leave_descriptor_open = false;
};

// Why a run cannot have a mount namespace of its own (RunOptions::system_log,
// unexecutable_shell and small_filesystem) on this machine, or nothing when it can: the user
// is not root, or none can be made (a chroot whose / is no mount point, a
// container without CAP_SYS_ADMIN). Found out once, by a child that tries
// what a run with system_log does.
std::optional<std::string> mount_namespace_unavailable();

// A fresh temporary directory, removed with everything in it at the end:
//   bin/   programs, their configurations and stand-ins (first on PATH)
//   work/  the current directory of every run
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path work() const { return root_ / "work"; }

  // Copies the program file `program` to bin/`name` and gives its new path.
  std::filesystem::path install(const std::string& program, const std::string& name) const;

  // Installs a recording stand-in for a hand-off program in bin/ under each
  // of `names`. It keeps its command line, as "NAME ARGUMENTS < FILE" where
  // FILE is the name of the file on its standard input, and what it read
  // there, and exits with the status given to set_recorder_status().
  void install_recorder(const std::vector<std::string>& names) const;
  void set_recorder_status(int status) const;

  struct HandOff {
    std::vector<std::string> commands;  // one for every run of a stand-in
    std::string input;                  // what the last one read
  };
  // What the stand-ins recorded since the last call, which clears it.
  HandOff take_hand_off() const;

  // Runs `program` in work/ and waits for its end (as finish() does).
  RunResult run(const std::filesystem::path& program, const RunOptions& options) const;

  // A program started by start(), to be waited for by finish().
  struct Started {
    int process;     // also the number of its process group
    int error_pipe;  // -1 when nobody reads standard error
    int feeder;      // the process that feeds standard input, or -1
  };

  // Starts `program` like run() but does not wait.
  Started start(const std::filesystem::path& program, const RunOptions& options) const;
  // Waits for the end of the run's standard error, the run and its feeder,
  // a few seconds at most: then the test fails, saying what it waited for,
  // and the run's process group and its feeder are killed. The sandbox's
  // end kills them likewise for a run that was never finished.
  RunResult finish(Started started) const;

 private:
  std::filesystem::path root_;
  mutable std::vector<Started> unfinished_;  // started, not yet finished
};

void write_file(const std::filesystem::path& path, std::string_view content);
// Writes an executable "#!/bin/sh" script with the given body.
void write_script(const std::filesystem::path& path, std::string_view body);
std::string read_file(const std::filesystem::path& path);
// `number` in decimal, with zeros in front up to `width` digits.
std::string zero_padded(int number, std::size_t width);
// Whether process `pid` has ended (a zombie has).
bool has_ended(int pid);
// Waits, looking every few milliseconds, until `condition` holds or as long
// as Sandbox::finish() waits for a run; gives whether it held.
bool wait_until(const std::function<bool()>& condition);
// The names of the entries of `directory`, sorted.
std::vector<std::string> list_directory(const std::filesystem::path& directory);
// The same for a gateway's working directory, less its journal: what a run
// left behind.
std::vector<std::string> left_in_work(const std::filesystem::path& work);
// The wait that a test gives lst2grp's Gather: long enough for the runs of
// other copies to come within it, under a wrapper (valgrind) too.
int test_gather_seconds();
// The processes of lst2grp's waiter (lst2grp --post-gathered) that run in
// `work`, by their process numbers.
std::vector<int> gather_waiters(const std::filesystem::path& work);
// Waits until no waiter runs in `work`: true, or false once the time is up,
// when they are killed.
bool wait_for_gather_waiters(const std::filesystem::path& work);

// The day files of the journal in `folder` ("YYYYMMDD"), oldest first: the
// store beside them left out.
std::vector<std::string> journal_days(const std::filesystem::path& folder);

// The lines of the journal in `folder`, oldest first, without their line ends.
std::vector<std::string> journal_lines(const std::filesystem::path& folder);

// A stand-in for the system logger: a datagram socket bound at `path`, for
// RunOptions::system_log.
class LogStandIn {
 public:
  explicit LogStandIn(std::filesystem::path path);
  ~LogStandIn();
  LogStandIn(const LogStandIn&) = delete;
  LogStandIn& operator=(const LogStandIn&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool bound() const { return socket_ >= 0; }
  // The datagrams that reached it since the last call, in order.
  std::vector<std::string> take_lines() const;
  // Closes the socket: the logger is gone.
  void close();

 private:
  std::filesystem::path path_;
  int socket_ = -1;
};

// One run of a gateway program, as the golden cases and the gateway tests make
// it: installed as `name` in a fresh sandbox with `config` beside it and the
// recording stand-ins "msg2echo", "rmail", "inews", "sendmail" and
// "post-news", which exit with `handoff_status`.
struct GatewayRun {
  std::string config;
  std::string input;
  bool input_as_file = false;  // named as the argument instead of on standard input
  int handoff_status = 0;
  // The routes from the compiled form: a first run, once the text has
  // settled, makes it (what it did is cleared away), and the outcome is that
  // of a second run, which takes it.
  bool from_compiled_form = false;
};

struct GatewayOutcome {
  int status;
  std::string error_output;
  std::vector<std::string> commands;  // the hand-off command lines that ran
  std::string handed_off;             // what the hand-off program read
  bool work_directory_empty;          // no spool file was left behind (a filing aside)
  // The messages filed in work/refused/, less the lines before the empty
  // line that ends their reason, in the order of their names; and the first
  // one's reason.
  std::vector<std::string> filed;
  std::string filed_reason;
  std::string config_path;  // where the gateway found its configuration
};

GatewayOutcome run_gateway_program(const std::string& program, const std::string& name,
                                   const GatewayRun& run);

// The configuration line that run_gateway_program() adds to every
// configuration, so that the gateways' marks do not depend on the host.
inline const std::string kTestGateway = "Gateway test.example\n";

// `article` less the lines that a gateway adds at the end of the header: its
// trace ("X-Listgate: test.example ..."), and after it the References and
// Message-ID that lst2grp may make. `added` gets them.
std::string without_added_lines(const std::string& article, std::string* added = nullptr);
