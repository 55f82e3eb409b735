// What the operating system provides to the gateways: the program's own path,
// files, text-mode reading, the locked spool file and the command interpreter.
// This header is the only way the rest of the code reaches the system.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The path of the running program file: the target of /proc/self/exe where
// the system has it, else `first_argument` as given (empty when null).
std::string program_path(const char* first_argument);

// Readies the process for a run, whatever its caller left: descriptors 0, 1
// and 2 are opened on /dev/null where they were closed (standard input
// write-only, so that reading it fails), so that no file of the run takes the
// place of a standard stream; SIGPIPE and SIGXFSZ are ignored, so that a
// write to a closed pipe or beyond the file size limit is a failed write, not
// the end of the run.
void prepare_process();

// An open file descriptor. Owns it unless made by standard_input(); moves,
// never copies. Every descriptor that this code opens is close-on-exec.
// The system's error number of its last failed call stays with it, for the
// line that reports the failure.
class File {
 public:
  File() = default;
  // Takes ownership of the descriptor `fd`; a negative one (an open that
  // failed) leaves the file not open, holding the open's error number.
  explicit File(int fd) : fd_(fd), owned_(fd >= 0), error_(fd < 0 ? errno : 0) {}
  // Not open, holding `error`.
  static File failed(int error);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Descriptor 0, borrowed: close() never closes it.
  static File standard_input();
  // Descriptor 1, borrowed likewise.
  static File standard_output();

  bool is_open() const { return fd_ >= 0; }

  // The file's size in bytes; 0 when it cannot be told.
  std::size_t size() const;

  // Where this is the read end of a pipe smaller than 1 MiB (the most that
  // the system gives without privilege), asks for 1 MiB, so that its writer
  // can run ahead of the reader; a refusal changes nothing.
  void enlarge_pipe() const;
  int descriptor() const { return fd_; }

  // Reads at most `size` bytes into `buffer`, retrying on interruption, and
  // waiting for data where the descriptor is in non-blocking mode.
  // Returns the number of bytes read, 0 at the end of the file, -1 on error.
  long read(char* buffer, std::size_t size);

  // Reads at most `size` bytes at `offset` of the file, leaving its
  // position as it was. Returns their count, 0 past the end, -1 on error.
  long read_at(char* buffer, std::size_t size, std::size_t offset);

  // Writes all `size` bytes. Returns false on any error, after which the file
  // holds an unknown part of them.
  bool write_all(const char* data, std::size_t size);

  // Writes `size` bytes at `offset` of the file, leaving its position and
  // size as they were. Returns false on any error.
  bool write_at(const char* data, std::size_t size, std::size_t offset);

  // Allocates the storage for `size` bytes past the file's end without
  // changing its size, so that writes of that many bytes there cannot fail
  // for want of room. False where they would fail: no room on the file
  // system (ENOSPC), or past the process's file size limit (EFBIG). Where
  // the file system cannot allocate ahead, true, with nothing allocated.
  bool reserve(std::size_t size);

  // Another descriptor of the same open file (the position shared),
  // close-on-exec and owned. Not open, with the error, when that fails.
  File duplicate() const;

  // Writes what the system holds of the file's bytes and size to its
  // storage. Returns false when that fails.
  bool sync();

  // Closes the descriptor (a borrowed one is only let go). Returns false when
  // the system reports a failed close, which counts as a failed write.
  bool close();

  // The error number of the last call that failed: the open, a read, a
  // write or the close; 0 when none has.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  int error_ = 0;
};

// The rest of `file`, read to its end; nothing when a read fails.
std::optional<std::string> read_all(File& file);

// Opens `path` for reading. The result is not open when that fails.
File open_for_reading(const std::string& path);

// Opens `path` for appending, creating it with mode 0600 where it is
// missing. The result is not open when that fails.
File open_for_appending(const std::string& path);

// A file that takes every write and keeps nothing (/dev/null). The result is
// not open when that fails.
File open_discarding_file();

// `path` made absolute with every symbolic link resolved, as the system
// names the file that a program runs from; empty when that fails (nothing
// is there).
std::string real_path(const std::string& path);

// The value of the environment variable `name`, or nothing when unset.
std::optional<std::string> environment_value(const char* name);

// Where the shell finds the program `name`: the first directory in the
// environment variable PATH (an empty entry is the current directory) that
// holds a regular file of that name which this user may run, joined to the
// name; empty when none does, or PATH is not set.
std::string find_program(const std::string& name);

// Opens `path` for reading when it is a regular file, as open_shared_file()
// does in kReadThroughLink. Whatever else stands there (a FIFO, a device, a
// directory) is refused without waiting for it: the result is then not open,
// its error EISDIR for a directory, EINVAL for the rest.
File open_regular_file(const std::string& path);

// What open_shared_file() opens a file for.
enum class SharedUse {
  // Reading; a symbolic link at the name is refused.
  kRead,
  // Reading a file that the administrator names, which may be a symbolic
  // link (a configuration, a CA file): the link is followed, and what it
  // leads to must be a regular file.
  kReadThroughLink,
  // Reading and appending (every write goes to the end); made with mode
  // 0600 where nothing stands at the name.
  kAppend,
  // Writing a file made new, mode 0600: fails (EEXIST) where anything
  // stands at the name, a symbolic link too.
  kCreate,
};

// Opens `path`, a file in a folder that another process can write to, for
// `use`, so that whatever stands at the name neither holds the run nor is
// reached through it: the open never waits (a FIFO opens at once), never
// makes a terminal the controlling one, is close-on-exec, never follows a
// symbolic link at the last name (but in kReadThroughLink), and is kept only
// where it gives a regular file, for writing one of a single name (a hard
// link's other name could be anyone's file). The kept descriptor blocks as
// any other. The result is not open where the file is refused or the open
// fails: error() is then the system's error number (ENOENT: nothing stands
// there), and `failure` says why in words that follow the path in a line:
// "it is a FIFO, not a regular file", or the system's reason.
File open_shared_file(const std::string& path, SharedUse use, std::string& failure);

// Reads the rest of `file` into `bytes`, where it holds at most `limit`
// bytes: a record that is read whole (a mark, a password, a small file)
// never takes more memory than that. False where a read fails or the file
// holds more; `failure` then says which ("it holds more than LIMIT bytes",
// or the system's reason).
bool read_bounded(File& file, std::size_t limit, std::string& bytes, std::string& failure);

// A folder that the program makes and works in, opened once and worked in
// by name: each name is looked up in the folder that was opened, and none
// is followed where it is a symbolic link, so that what is made, written or
// removed there never lands in another folder, whatever is planted at a
// name or replaces the folder's path meanwhile. Moves, never copies.
//
// Each call that gives a bool leaves the system's reason for its failure
// for last_error_text().
class Folder {
 public:
  Folder() = default;

  // Opens the folder `path`; with `make`, makes it first (mode 0700) where
  // nothing stands at the name. Where the last name is not a directory (a
  // symbolic link to one too), or the open fails, the result is not open:
  // error() is the system's error number (ENOENT: nothing stands there), and
  // `failure` says why in words that follow the path in a line.
  static Folder open(const std::string& path, bool make, std::string& failure);

  // The folder `name` in this one, opened (and made) as open() does.
  Folder open_folder(std::string_view name, bool make, std::string& failure) const;

  bool is_open() const { return descriptor_.is_open(); }
  int error() const { return descriptor_.error(); }
  // The path that it was opened by, for the lines that name what is in it.
  const std::string& path() const { return path_; }
  // `name` in this folder, as a line names it.
  std::string path_of(std::string_view name) const { return path_ + "/" + std::string(name); }

  // The names in the folder, "." and ".." left out, in no order; empty
  // when it cannot be read.
  std::vector<std::string> names() const;

  // The file `name` in this folder, opened as open_shared_file() opens a
  // path (kReadThroughLink is read as kRead: no link is followed here).
  File open_file(std::string_view name, SharedUse use, std::string& failure) const;
  // Opens the file `name` in this folder, made with mode 0600 where it is
  // missing, and waits for its exclusive lock, which is held as long as the
  // result is open. The result is not open when that fails, or when anything
  // but a regular file of one name stands there, as open_file() refuses it.
  File lock_file(std::string_view name, std::string& failure) const;
  // As lock_file(), but without waiting: where another holds the lock, the
  // result is not open and its error is EWOULDBLOCK.
  File try_lock_file(std::string_view name, std::string& failure) const;

  // Removes the file (or the symbolic link itself) `name`.
  bool remove_file(std::string_view name) const;
  // Removes the empty folder `name`.
  bool remove_folder(std::string_view name) const;
  // Renames `name` to `new_name` in the folder `to` (this one, too),
  // replacing what stands there as rename(2) does.
  bool rename(std::string_view name, const Folder& to, std::string_view new_name) const;
  // Gives the file at `path` (the current directory's, not followed where
  // it is a link) the further name `name` here, where nothing stands at it.
  bool link_from(const std::string& path, std::string_view name) const;
  // Writes what the system holds of the folder's names to storage.
  bool sync() const;

  // Replaces the file `name` here with one that holds `bytes`, so that a
  // crash leaves either the old file or the new one, whole: written to
  // "NAME.new", made new (mode 0600), synced, renamed over `name`, and the
  // folder synced. A regular file at "NAME.new", which a run cut short
  // left, goes first; anything else there (a symbolic link, a FIFO) is
  // neither followed nor removed. False, with `failure` saying why in
  // words that follow the path in a line, when a step fails.
  bool replace_file(std::string_view name, std::string_view bytes, std::string& failure) const;

 private:
  File descriptor_;
  std::string path_;
};

// Reads a file either byte for byte or as text: in text mode a CR directly
// before an LF is dropped, and a CR not followed by LF, also as the last
// byte, stays. Only in kTextUntilCtrlZ does a byte 26 (Ctrl-Z) end the input;
// everywhere else it is data.
class InputStream {
 public:
  enum class Mode { kUntranslated, kText, kTextUntilCtrlZ };
  InputStream(File file, Mode mode) : file_(std::move(file)), mode_(mode) {}

  Mode mode() const { return mode_; }

  // Fills `buffer` with up to `size` (at least 2) bytes of the translated
  // input. Returns their count, 0 at the end of the input, -1 on a read error.
  // Once it has returned 0 it returns 0 again without reading.
  long read(char* buffer, std::size_t size);

  // The bytes read from the file so far, before any translation.
  std::size_t bytes_read() const { return file_offset_; }

  // In kTextUntilCtrlZ, once the input has ended at a byte 26: that byte's
  // offset in the file.
  std::optional<std::size_t> end_mark() const { return end_mark_; }

  // Closes the underlying file; see File::close().
  bool close() { return file_.close(); }

  // The error number of the underlying file's last failed call.
  int error() const { return file_.error(); }

 private:
  // Reads from the file, ending the read on a page boundary of the file where
  // `size` allows: reads at unaligned offsets cost the kernel more.
  long read_file(char* buffer, std::size_t size);

  File file_;
  Mode mode_;
  std::size_t file_offset_ = 0;  // bytes read from the file so far
  bool held_cr_ = false;  // a CR at a chunk's end, waiting to see its successor
  bool ended_ = false;    // the end of the input has been seen
  std::optional<std::size_t> end_mark_;
};

// The spool file: `lock` holds the exclusive lock for the whole run, and is
// given to the hand-off command; `stream` is the descriptor the message is
// written to, closed before the hand-off. `error`: why it could not be made.
struct SpoolFile {
  File lock;
  File stream;
  int error = 0;
};

// How open_spool_file() ended.
enum class SpoolOpening {
  kOpened,
  kFailed,     // with nothing left open
  kFromInput,  // the file at the name is `input` itself: left as it is
};

// Makes the spool file `name` in the current directory, for this run alone:
// created exclusively, with mode 0600, and locked. Runs in one directory take
// turns: where a file stands at the name, a run waits for the exclusive lock
// of that regular file, and once it holds it and the name still leads to it,
// removes it and creates the spool file anew.
// So nothing is ever written into a file that was there before (a hard link,
// another user's file), and a reader of an earlier run's file keeps reading
// that one. A file there that this user cannot open is removed first. Fails
// when the name holds anything but a regular file (a symbolic link, a FIFO, a
// directory: left as they are), or what is there cannot be removed, or the
// new file cannot be created (spool.error: the system's error number, EEXIST
// for what is not a regular file); and gives kFromInput rather than remove the
// message that `input` is reading.
SpoolOpening open_spool_file(const char* name, const File& input, SpoolFile& spool);

// Sends `line` to the system logger (the datagram socket /dev/log), with
// facility mail, priority err or info, `ident` and this process's id, as
// syslog(3) would. Never waits: a logger that is missing or full loses the
// line, and nothing else changes.
void send_to_system_log(bool error, std::string_view ident, std::string_view line);

// Removes the file `name`. Returns false when it could not be removed.
bool remove_file(const char* name);

// The system's reason why the last call of this header's that failed did, as
// strerror(3) words it. Only to be asked right after that call.
std::string last_error_text();

// Makes the directory `path`, mode 0700, where nothing stands there. Returns
// false when it could not be made and no directory stands there. `made`,
// where given, tells whether this call made it.
bool make_directory(const std::string& path, bool* made = nullptr);

// Creates a file of its own, mode 0600, for writing: `stem` and "." and six
// bytes chosen so that no file is there yet. `path` gets its name. The result
// is not open when that fails.
File create_unique_file(const std::string& stem, std::string& path);

// Writes what the system holds of the directory `path` (the names in it) to
// its storage. Returns false when that fails.
bool sync_directory(const std::string& path);

// Gives the file `from` the further name `to` (a hard link), where nothing
// stands at `to`. Returns false when that fails.
bool link_file(const std::string& from, const std::string& to);

// Renames `from` (a file or a directory) to `to`, replacing what stands
// there as rename(2) does. Returns false when that fails.
bool rename_path(const std::string& from, const std::string& to);

// Removes the empty directory `path`. Returns false when that fails.
bool remove_directory(const std::string& path);

// Waits until the time `seconds` (since 1970) has come, a signal that
// interrupts the wait notwithstanding; returns at once when it has.
void sleep_until(long long seconds);

// A file that holds `bytes` in memory alone, open for reading from its
// start. The result is not open when that fails.
File memory_file(std::string_view bytes);

// Makes `path` the current directory. False when it cannot.
bool change_directory(const std::string& path);

// The time now, in the local time zone: as a date of RFC 5322 ("Thu, 24 Dec
// 2026 20:45:12 +0100"), and as a stamp for a file name ("20261224-204512").
struct LocalTime {
  std::string date;
  std::string stamp;
};
LocalTime local_time_now();

// The time now in seconds since 1970, and a time as RFC 3339 writes it in
// UTC ("2026-12-24T20:45:12Z"), NUL-terminated, without memory from the heap
// or the time zone's file.
long long seconds_now();
struct UtcTime {
  char text[21];
};
UtcTime utc_time(long long seconds);

// The names in the directory `path`, "." and ".." left out, in no order;
// empty when it cannot be read.
std::vector<std::string> directory_names(const std::string& path);

// The names in the directory `path` into `names`, as directory_names()
// gives them. False where it cannot be read, with errno telling why (ENOENT:
// nothing stands there); a FIFO at the name is refused without waiting.
bool read_directory(const std::string& path, std::vector<std::string>& names);

// The name of this host, as the system gives it; empty when it does not.
std::string host_name();

// The name of this host with its domain: host_name() where it holds a dot,
// else the canonical name that the resolver gives for it (from /etc/hosts
// or the DNS); host_name() where that has no dot either.
std::string fully_qualified_host_name();

// How a command ended.
struct CommandOutcome {
  enum class Kind {
    kNotStarted,  // the command interpreter could not be started; `value` is
                  // the system's error number
    kExited,      // `value` is its exit status
    kSignaled,    // `value` is the number of the signal that ended it
  };
  Kind kind;
  int value;

  bool succeeded() const { return kind == Kind::kExited && value == 0; }
};

// Where a command may say how its work ended: the environment variable
// `variable` holds the number of a descriptor that the command holds, the
// write end of a pipe (non-blocking, so that a command that writes more than
// it holds is refused rather than stopped). Once the command has ended, what
// it wrote there is read into `room`, without waiting for a process that
// still holds the pipe. With no room the command gets no pipe, and the
// variable is taken out of its environment, so that no value that this
// program was given reaches it.
struct CommandReport {
  const char* variable;
  std::span<char> room;
  std::size_t size = 0;  // the bytes read into `room`
};

// Runs `line` through "/bin/sh -c" with this program's environment and
// standard descriptors, and `kept` open as well (and the pipe of `report`),
// and waits for it to end. The command holds no other descriptor: none that
// this program's caller left it reaches the command. The command starts with no signal blocked and
// SIGPIPE, SIGXFSZ and SIGCHLD at their defaults. It runs in this program's
// process group, so that a caller that kills the group (a mail server's
// time-out) stops it too, or in a CommandWatch's (below) where one lives;
// nothing of this program's runs beside it. A shell
// that cannot be executed is kNotStarted, never an exit status of the
// command's.
CommandOutcome run_shell_command(const std::string& line, const File& kept,
                                 CommandReport& report);

// While a started watch lives, every command that run_shell_command()
// starts runs in a process group of the watch's own, not this program's,
// and a watcher process in that group kills the group (SIGKILL) once this
// program has ended, however it ends (kill -9 of its process alone, the
// OOM killer, the kill of its process group): no command outlives the
// program that waits to journal what the command did. A watch that is
// dropped lets the watcher go and kills nothing. One watch at a time.
class CommandWatch {
 public:
  CommandWatch() = default;
  ~CommandWatch();
  CommandWatch(const CommandWatch&) = delete;
  CommandWatch& operator=(const CommandWatch&) = delete;

  // Starts the watcher. False, with `failure`, when it cannot be started.
  bool start(std::string& failure);

 private:
  int watcher_ = -1;
  File end_;  // the pipe's write end, which the watcher reads
};

// How run_screening_command() ended: the command's outcome, whether it was
// killed for running out of time, and the bytes of its output kept.
struct ScreeningOutcome {
  CommandOutcome outcome;
  bool timed_out;
  std::size_t output_size;
};

// Runs `line` through "/bin/sh -c" as run_shell_command() does, with the
// regular file `input_path` as its standard input, its standard output and
// error a pipe of which the first `room.size()` bytes are kept in `room`
// (the rest read and dropped), and no other descriptor; waits for its end
// at most `timeout_ms` milliseconds, after which it is killed (SIGKILL).
// A file that cannot be opened or a command that cannot be started is
// kNotStarted with the system's error number.
ScreeningOutcome run_screening_command(const std::string& line, const std::string& input_path,
                                       int timeout_ms, std::span<char> room);

// The pipe that the environment variable `variable` names by its
// descriptor's number, as CommandReport gives it: owned, and made
// close-on-exec. Not open where the variable is missing or names a standard
// descriptor or anything but an open pipe.
File inherited_pipe(const char* variable);


// A program that this process started with start_fed_program() and feeds
// through a pipe on its standard input. Moves, never copies; one that is
// dropped before wait() is stopped and waited for.
class FedProgram {
 public:
  FedProgram() = default;
  ~FedProgram();
  FedProgram(FedProgram&& other) noexcept;
  FedProgram& operator=(FedProgram&&) = delete;
  FedProgram(const FedProgram&) = delete;
  FedProgram& operator=(const FedProgram&) = delete;

  bool started() const { return process_ > 0; }
  // Why it could not be started: the system's error number.
  int error() const { return error_; }

  // The pipe's write end, close-on-exec. A write after the program has
  // closed its end fails (EPIPE, SIGPIPE being ignored).
  File& input() { return input_; }
  // With `with_output`: the read end of a pipe on the program's standard
  // output, close-on-exec; else not open.
  File& output() { return output_; }

  // Kills the program (SIGKILL) while its input is still open, so that it
  // never reads an end of input: what it read so far is never taken for a
  // whole message.
  void stop();

  // Closes the input where it is still open and waits for the program's end,
  // retrying the wait when a signal interrupts it. A program not started is
  // kNotStarted with error().
  CommandOutcome wait();

 private:
  friend FedProgram start_fed_program(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      bool with_output);
  int process_ = -1;
  File input_;
  File output_;
  int error_ = 0;
};

// Starts `program` (a path, or where it holds no slash a name found on PATH,
// as the shell finds one) with `arguments` after its name, in this program's
// process group: its standard input is the read end of a new pipe, its
// standard output and error this program's, and it holds no other
// descriptor; it starts with no signal blocked and SIGPIPE, SIGXFSZ and
// SIGCHLD at their defaults. See FedProgram::started(). With `with_output`
// its standard output is a pipe that FedProgram::output() reads.
FedProgram start_fed_program(const std::string& program, const std::vector<std::string>& arguments,
                             bool with_output = false);

// Starts `program` (a path) with `arguments` after its name, detached from
// this process and its caller: in a session of its own, so that a caller
// that kills this process group or session reaches it not; with standard
// input, output and error on /dev/null and no other descriptor, so that it
// holds nothing of its caller's (a mail server waits for the end of its
// command's output); with no signal blocked and SIGPIPE, SIGXFSZ and SIGCHLD
// at their defaults. It is not waited for. False, with `error` the system's
// error number, where it cannot be started.
bool start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    int& error);
}  // namespace platform

namespace platform {

// A TCP connection to `host` (a name or a numeric address) at `port`, made
// within `timeout_ms` milliseconds for each address that the name gives, in
// turn. The descriptor is close-on-exec and non-blocking: it is to be read
// and written with the timed calls below. The result is not open when no
// address could be reached; `failure` then says why (a name not found, the
// system's reason for the last address tried, or a time-out).
File connect_tcp(const std::string& host, int port, int timeout_ms, std::string& failure);

// The address that `host` spells where the resolver reads it as a number
// and not a name ("127.0.0.1", and "127.1", "2130706433" or "0x7f.1" too;
// "::1", "fe80::1%eth0"), written as addresses usually are ("127.0.0.1",
// "::1", "fe80::1"); nothing for a name.
std::optional<std::string> numeric_address(const std::string& host);

// Two connected local stream sockets, close-on-exec, `ours` non-blocking as
// connect_tcp() gives it: for a test or a fuzz target that plays the
// server's end in `theirs`. False, with errno set, when they cannot be made.
bool socket_pair(File& ours, File& theirs);

// Waits until `socket` can be read (or written, `for_writing`), at most
// `timeout_ms` milliseconds. Gives false when the time ran out (errno then
// ETIMEDOUT) or the wait failed.
bool wait_ready(const File& socket, bool for_writing, int timeout_ms);

// Reads at most `size` bytes from the non-blocking `socket`, waiting at most
// `timeout_ms` milliseconds for the first of them. Gives their count, 0 when
// the peer closed the connection, -1 on an error or a time-out (errno
// ETIMEDOUT).
long read_timed(File& socket, char* buffer, std::size_t size, int timeout_ms);

// Writes all `size` bytes to the non-blocking `socket`, waiting at most
// `timeout_ms` milliseconds each time that it is full. False on an error, a
// closed connection (never SIGPIPE) or a time-out.
bool write_timed(File& socket, const char* data, std::size_t size, int timeout_ms);

// How a look-up of TXT records ended.
enum class TxtLookup {
  kFound,   // the name has TXT records
  kNone,    // the name does not exist, or has none
  kFailed,  // no answer could be had; `failure` says why
};

// The environment variable that points the resolver at one server,
// "127.0.0.1:PORT", in place of those of resolv.conf: for the tests'
// responder on loopback.
constexpr const char* kTestResolverVariable = "LISTGATE_TEST_RESOLVER";

// Asks the system's resolver for the TXT records of `name`, each record's
// strings joined, within a few seconds whatever resolv.conf says.
TxtLookup look_up_txt(const std::string& name, std::vector<std::string>& records,
                      std::string& failure);

// Whether the open file `file` may be read by its owner alone: no permission
// bit for its group or others. False too when that cannot be told.
bool readable_by_owner_only(const File& file);

// Whether the open file `file` belongs to the user that this process runs
// as, or to root: no other user can have changed it. False too when that
// cannot be told.
bool owned_by_this_user_or_root(const File& file);

// What a program started by hand asks of where it runs.
// The target that the symbolic link `path` names, as written in the link;
// empty when `path` is no symbolic link or cannot be read.
std::string link_target(const std::string& path);

// Whether standard input is a terminal.
bool standard_input_is_terminal();

// When this process runs as root and the directory `path` belongs to
// another user: that user's name (or number, where it has no name); else
// empty.
std::string other_owner_when_root(const std::string& path);

// What tells one state of a file from another, as make and Postfix's postmap
// tell a source newer than what was made from it: the file's device and
// inode, its size, the times of its last change of content and of status to
// the nanosecond (no writer can set the latter), and its permission bits and
// owner, which a file made from it takes.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t mode = 0;  // the permission bits alone
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// The time now on the clock that stamps files, in nanoseconds since 1970.
std::int64_t nanoseconds_now();

// The identity of the open file `file`; false, with errno, when it cannot
// be told.
bool identify_file(const File& file, FileIdentity& identity);

// A regular file's bytes, mapped for reading, for as long as it lives.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool is_open() const { return data_ != nullptr; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

  // Maps the file at `path` where it is a regular file of 1 byte to `most`
  // bytes: never through a symbolic link at the name, never waiting for what
  // stands there (a FIFO), never anything but a regular file. Not open when
  // it is anything else or cannot be opened.
  static MappedFile open_regular(const std::string& path, std::size_t most);

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Whether a directory stands at `path` itself (not through a link).
bool names_directory(const std::string& path);

// Gives the open file `file` the permission bits of `like` and, where this
// process may (root), its owner and group. False, with errno, when the bits
// cannot be set; an owner that cannot be given is left as it is.
bool take_permissions_of(File& file, const FileIdentity& like);

}  // namespace platform
