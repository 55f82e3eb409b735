// What the operating system provides to the gateways: the program's own path,
// files, text-mode reading, the locked spool file and the command interpreter.
// This header and those beside it (platform/folder.h, platform/mapped_file.h,
// platform/resolver.h, platform/shared_file.h, platform/socket.h) are the only
// way the rest of the code reaches the system; each of them is for one .cc
// file.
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
  // Where the next read or write begins (after an appending write: the end
  // of what it wrote); nothing where that cannot be told.
  std::optional<std::size_t> position() const;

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

// What a program started by hand asks of where it runs.
// The target that the symbolic link `path` names, as written in the link;
// empty when `path` is no symbolic link or cannot be read.
std::string link_target(const std::string& path);

// Whether standard input is a terminal.
bool standard_input_is_terminal();

// This process's number: a child forked from it has a number of its own.
long process_id();

// Fills `bytes` from the kernel's random source (getrandom), which waits
// only until the source is first seeded; false, with the reason in
// `failure`, where it cannot.
bool random_bytes(std::span<unsigned char> bytes, std::string& failure);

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

}  // namespace platform
