// What the operating system provides to the gateways: the program's own path,
// files, text-mode reading, the locked spool file and the command interpreter.
// This header is the only way the rest of the code reaches the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The path of the running program file: the target of /proc/self/exe where
// the system has it, else `first_argument` as given (empty when null).
std::string program_path(const char* first_argument);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed, standard input write-only so that reading it fails), so that no
// file this run opens can take the place of a standard stream.
void ensure_standard_descriptors();

// An open file descriptor. Owns it unless made by standard_input(); moves,
// never copies. Every descriptor that this code opens is close-on-exec.
class File {
 public:
  File() = default;
  // Takes ownership of the descriptor `fd`.
  explicit File(int fd) : fd_(fd), owned_(fd >= 0) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Descriptor 0, borrowed: close() never closes it.
  static File standard_input();

  bool is_open() const { return fd_ >= 0; }

  // Reads at most `size` bytes into `buffer`, retrying on interruption.
  // Returns the number of bytes read, 0 at the end of the file, -1 on error.
  long read(char* buffer, std::size_t size);

  // Writes all `size` bytes. Returns false on any error, after which the file
  // holds an unknown part of them.
  bool write_all(const char* data, std::size_t size);

  // Closes the descriptor (a borrowed one is only let go). Returns false when
  // the system reports a failed close, which counts as a failed write.
  bool close();

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// Opens `path` for reading. The result is not open when that fails.
File open_for_reading(const std::string& path);

// Opens `path` for reading when it is a regular file. Whatever else stands
// there (a FIFO, a device, a directory) is refused without waiting for it:
// the result is then not open.
File open_regular_file(const std::string& path);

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

  // Closes the underlying file; see File::close().
  bool close() { return file_.close(); }

 private:
  // Reads from the file, ending the read on a page boundary of the file where
  // `size` allows: reads at unaligned offsets cost the kernel more.
  long read_file(char* buffer, std::size_t size);

  File file_;
  Mode mode_;
  std::size_t file_offset_ = 0;  // bytes read from the file so far
  bool held_cr_ = false;  // a CR at a chunk's end, waiting to see its successor
  bool ended_ = false;    // the end of the input has been seen
};

// The spool file: `lock` holds the exclusive lock for the whole run and is not
// inherited by commands; `stream` is the descriptor the message is written to,
// closed before the hand-off.
struct SpoolFile {
  File lock;
  File stream;
};

// Opens the spool file `name` in the current directory for writing: created
// with mode 0600 when missing, never through a symbolic link, only a regular
// file. Waits for an exclusive lock on it; when the name was removed or
// replaced meanwhile, opens it anew. Empties it only once the lock is held.
// Returns false (with nothing left open) when any of this fails.
bool open_spool_file(const char* name, SpoolFile& spool);

// Removes the file `name`. Returns false when it could not be removed.
bool remove_file(const char* name);

// How a command ended.
struct CommandOutcome {
  enum class Kind {
    kNotStarted,  // the command interpreter could not be started
    kExited,      // `value` is its exit status
    kSignaled,    // `value` is the number of the signal that ended it
  };
  Kind kind;
  int value;

  bool succeeded() const { return kind == Kind::kExited && value == 0; }
};

// Runs `line` through "/bin/sh -c" with this program's environment and
// standard descriptors, and waits for it to end.
CommandOutcome run_shell_command(const std::string& line);

}  // namespace platform
