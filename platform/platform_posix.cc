// The platform on POSIX systems (Linux and the BSDs).
#include "platform/platform.h"
#include "platform/shared_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

extern char** environ;

namespace platform {

std::string program_path(const char* first_argument) {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) break;
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);  // the target may have been cut: try larger
  }
  return first_argument != nullptr ? std::string(first_argument) : std::string();
}

namespace {

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// open(), retried when a signal interrupts it: a descriptor, or -1.
int open_retrying(const char* path, int flags) {
  for (;;) {
    int fd = ::open(path, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() gives the lowest free descriptor, which is this one. A closed
      // standard input is held write-only, so that reading it fails as it
      // would have, instead of giving an empty message.
      if (::open("/dev/null", fd == 0 ? O_WRONLY : O_RDWR) != fd) break;
    }
  }
  set_disposition(SIGPIPE, SIG_IGN);
  set_disposition(SIGXFSZ, SIG_IGN);
}

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_), error_(other.error_) {
  other.fd_ = -1;
  other.owned_ = false;
}

File File::failed(int error) {
  File file;
  file.error_ = error;
  return file;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    owned_ = other.owned_;
    error_ = other.error_;
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

File File::standard_input() {
  File input;
  input.fd_ = 0;
  input.owned_ = false;
  return input;
}

File File::standard_output() {
  File output;
  output.fd_ = 1;
  output.owned_ = false;
  return output;
}

void File::enlarge_pipe() const {
  constexpr int kLargePipe = 1 << 20;
  int size = ::fcntl(fd_, F_GETPIPE_SZ);
  if (size > 0 && size < kLargePipe) ::fcntl(fd_, F_SETPIPE_SZ, kLargePipe);
}

long File::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A caller may leave standard input non-blocking; its mode belongs to
      // the caller too, so it is waited on rather than changed.
      struct pollfd readable {fd_, POLLIN, 0};
      if (::poll(&readable, 1, -1) < 0 && errno != EINTR) {
        error_ = errno;
        return -1;
      }
    } else if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

bool File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t count = ::write(fd_, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool File::close() {
  int fd = fd_;
  bool owned = owned_;
  fd_ = -1;
  owned_ = false;
  if (fd < 0 || !owned) return true;
  // On Linux the descriptor is gone even when close() reports EINTR, so it is
  // never closed twice; the error still counts.
  if (::close(fd) == 0) return true;
  error_ = errno;
  return false;
}

File open_discarding_file() { return File(open_retrying("/dev/null", O_WRONLY | O_CLOEXEC)); }

std::string real_path(const std::string& path) {
  // Freed also where the copy runs out of memory.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return std::string();
  return std::string(resolved.get());
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string find_program(const std::string& name) {
  const char* variable = std::getenv("PATH");
  if (variable == nullptr) return std::string();
  std::string_view directories = variable;
  for (;;) {
    std::size_t end = directories.find(':');
    std::string_view directory = directories.substr(0, end);
    std::string candidate =
        directory.empty() ? name : std::string(directory) + "/" + name;
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) return std::string();
    directories.remove_prefix(end + 1);
  }
}

std::optional<std::string> read_all(File& file) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    long count = file.read(buffer, sizeof buffer);
    if (count < 0) return std::nullopt;
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

File open_for_reading(const std::string& path) {
  return File(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
}

File open_regular_file(const std::string& path) {
  std::string reason;  // the caller words it from the error number
  return open_shared_file(path, SharedUse::kReadThroughLink, reason);
}

namespace {

// Drops every CR that is directly followed by LF among the first `count`
// bytes of `buffer`, in place. Returns the new count.
std::size_t drop_cr_before_lf(char* buffer, std::size_t count) {
  std::size_t read_at = 0;
  std::size_t write_at = 0;
  for (;;) {
    const void* found = std::memchr(buffer + read_at, '\r', count - read_at);
    std::size_t run_end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer)
                         : count;
    if (write_at != read_at) std::memmove(buffer + write_at, buffer + read_at, run_end - read_at);
    write_at += run_end - read_at;
    read_at = run_end;
    if (found == nullptr) return write_at;
    ++read_at;  // past the CR
    if (read_at == count || buffer[read_at] != '\n') buffer[write_at++] = '\r';
  }
}

}  // namespace

long InputStream::read_file(char* buffer, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  std::size_t past_boundary = (file_offset_ + size) % kPage;
  if (size > past_boundary) size -= past_boundary;
  long count = file_.read(buffer, size);
  if (count > 0) file_offset_ += static_cast<std::size_t>(count);
  return count;
}

long InputStream::read(char* buffer, std::size_t size) {
  if (mode_ == Mode::kUntranslated) {
    if (ended_) return 0;
    long count = read_file(buffer, size);
    if (count == 0) ended_ = true;
    return count;
  }
  for (;;) {
    if (ended_) {
      if (!held_cr_) return 0;
      held_cr_ = false;
      buffer[0] = '\r';
      return 1;
    }
    std::size_t start = 0;
    if (held_cr_) {
      buffer[0] = '\r';
      start = 1;
      held_cr_ = false;
    }
    long count_read = read_file(buffer + start, size - start);
    if (count_read < 0) return -1;
    if (count_read == 0) {
      ended_ = true;
      return static_cast<long>(start);
    }
    std::size_t count = start + static_cast<std::size_t>(count_read);
    if (mode_ == Mode::kTextUntilCtrlZ) {
      if (const void* stop = std::memchr(buffer + start, 26, static_cast<std::size_t>(count_read))) {
        count = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer);
        ended_ = true;
        end_mark_ = file_offset_ - static_cast<std::size_t>(count_read) + (count - start);
      }
    }
    count = drop_cr_before_lf(buffer, count);
    if (!ended_ && count > 0 && buffer[count - 1] == '\r') {
      held_cr_ = true;
      --count;
    }
    if (count > 0) return static_cast<long>(count);
  }
}

namespace {

bool lock_exclusively(int fd, int flags) {
  while (::flock(fd, LOCK_EX | flags) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// What a run does when it cannot take its turn at the name.
enum class Turn { kTaken, kTryAgain, kRefused };

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` still leads to the open file `fd`: kTaken when it does,
// kTryAgain when the name was removed or now leads elsewhere (another run
// took its turn first), kRefused when that cannot be told.
Turn still_named(const char* name, int fd) {
  struct stat opened;
  struct stat named;
  if (::fstat(fd, &opened) != 0) return Turn::kRefused;
  if (::lstat(name, &named) != 0) return errno == ENOENT ? Turn::kTryAgain : Turn::kRefused;
  return same_file(named, opened) ? Turn::kTaken : Turn::kTryAgain;
}

bool same_open_file(const File& a, const File& b) {
  struct stat first;
  struct stat second;
  return ::fstat(a.descriptor(), &first) == 0 && ::fstat(b.descriptor(), &second) == 0 &&
         same_file(first, second);
}

// Waits for the lock of the regular file that stands at `name`; `held` is
// then that file, still at the name. A refusal leaves its reason in errno:
// EEXIST for what is not a regular file.
Turn take_turn(const char* name, File& held) {
  // Read-only: nothing is ever written through this descriptor. O_NONBLOCK
  // keeps a FIFO at the name from holding the run.
  int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == ENOENT) return Turn::kTryAgain;
    // Another user's file, which no run of this user made: it goes, where the
    // directory lets it go.
    if (errno == EACCES && ::unlink(name) == 0) return Turn::kTryAgain;
    return Turn::kRefused;
  }
  File file(fd);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return Turn::kRefused;
  if (!S_ISREG(opened.st_mode)) {
    errno = EEXIST;
    return Turn::kRefused;
  }
  if (!lock_exclusively(fd, 0)) return Turn::kRefused;
  // The run that held the lock before may have removed or replaced the file.
  Turn turn = still_named(name, fd);
  if (turn == Turn::kTaken) held = std::move(file);
  return turn;
}

}  // namespace

SpoolOpening open_spool_file(const char* name, const File& input, SpoolFile& spool) {
  // Each failure's reason is errno as the failed call left it.
  auto failed = [&spool] {
    spool.error = errno;
    return SpoolOpening::kFailed;
  };
  // The file that stood at the name, held until the new one is locked, so
  // that the runs waiting for it find it replaced.
  File previous;
  for (;;) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      File created(fd);
      // Runs that come from now on wait for this lock. One that opened the
      // new file before it was taken holds it, and may already have replaced
      // it and let it go: either way this run waits its turn again.
      if (!lock_exclusively(fd, LOCK_NB)) {
        if (errno == EWOULDBLOCK) continue;
        return failed();
      }
      Turn turn = still_named(name, fd);
      if (turn == Turn::kRefused) return failed();
      if (turn == Turn::kTryAgain) continue;
      int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (stream_fd < 0) {
        SpoolOpening result = failed();
        ::unlink(name);
        return result;
      }
      spool.lock = std::move(created);
      spool.stream = File(stream_fd);
      return SpoolOpening::kOpened;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return failed();
    // Something stands at the name: another run's spool file, or what a
    // killed run left, or what was put there.
    Turn turn = take_turn(name, previous);
    if (turn == Turn::kRefused) return failed();
    if (turn == Turn::kTryAgain) continue;
    if (same_open_file(previous, input)) return SpoolOpening::kFromInput;
    // It goes; a process still reading it keeps its own copy.
    if (::unlink(name) != 0) return failed();
  }
}

void send_to_system_log(bool error, std::string_view ident, std::string_view line) {
  constexpr int kMail = 2 << 3;
  constexpr int kError = 3;
  constexpr int kInformation = 6;
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  struct tm local;
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%b %e %T ", &local);
  }
  char message[2048];
  int length = std::snprintf(message, sizeof message, "<%d>%s%.*s[%ld]: %.*s",
                             kMail | (error ? kError : kInformation), stamp,
                             static_cast<int>(ident.size()), ident.data(),
                             static_cast<long>(::getpid()), static_cast<int>(line.size()),
                             line.data());
  if (length < 0) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  struct sockaddr_un logger {};
  logger.sun_family = AF_UNIX;
  std::strcpy(logger.sun_path, "/dev/log");
  ::sendto(fd, message, std::min(static_cast<std::size_t>(length), sizeof message - 1),
           MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(&logger),
           sizeof logger);
  ::close(fd);
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

namespace {

// The attributes and descriptor actions of one posix_spawn(), released with
// this object. `error` is 0 while every step has been set up, else the error
// number of the first that failed.
class SpawnSetup {
 public:
  SpawnSetup() {
    if ((error = ::posix_spawnattr_init(&attributes_)) != 0) return;
    attributes_made_ = true;
    if ((error = ::posix_spawn_file_actions_init(&actions_)) != 0) return;
    actions_made_ = true;
    // The program starts with no signal blocked, and at their defaults the
    // two signals that this process ignores and SIGCHLD, which its caller
    // may have ignored; no handler of this process's is set for it to
    // inherit.
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGXFSZ, SIGCHLD}) ::sigaddset(&defaults, signal_number);
    error = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    add_flags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    if (actions_made_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_made_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The program writes its standard output to `fd`.
  void write_to(int fd) {
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO);
  }
  // The program reads `fd` as its standard input.
  void read_from(int fd) {
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, fd, STDIN_FILENO);
  }
  // The program holds the standard three descriptors and those of `kept`
  // (the negative ones left out) under their own numbers, and no other:
  // whatever this process was left by its own caller goes no further. The
  // last of the actions: what earlier ones made above the three goes too.
  void hold_only(std::initializer_list<int> kept) {
    int highest = STDERR_FILENO;
    for (int fd : kept) {
      if (fd <= STDERR_FILENO) continue;
      // A dup2 onto itself clears its close-on-exec flag in the child alone.
      if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, fd, fd);
      highest = std::max(highest, fd);
    }
    // Closing a descriptor that is not open is no error of the spawn's.
    for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
      if (error == 0 && std::find(kept.begin(), kept.end(), fd) == kept.end()) {
        error = ::posix_spawn_file_actions_addclose(&actions_, fd);
      }
    }
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1);
  }
  // The program holds `fd` as `number` (then to be kept by hold_only()).
  void move_to(int fd, int number) {
    if (error == 0 && fd != number) {
      error = ::posix_spawn_file_actions_adddup2(&actions_, fd, number);
    }
  }
  // The program writes its standard error to `fd`.
  void write_errors_to(int fd) {
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, fd, STDERR_FILENO);
  }

  // The program starts in the process group `group`; 0: in a new one that
  // its process leads.
  void join_group(pid_t group) {
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes_, group);
    add_flags(POSIX_SPAWN_SETPGROUP);
  }

  // The program runs in a session of its own, with /dev/null as its
  // standard input, output and error.
  void detach() {
    add_flags(POSIX_SPAWN_SETSID);
    if (error == 0) {
      error = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      if (error == 0) {
        error = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0);
      }
    }
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

  int error = 0;

 private:
  void add_flags(short flags) {
    flags_ = static_cast<short>(flags_ | flags);
    if (error == 0) error = ::posix_spawnattr_setflags(&attributes_, flags_);
  }

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  short flags_ = 0;
  bool attributes_made_ = false;
  bool actions_made_ = false;
};

// Waits for the end of `child`, retrying when a signal interrupts the wait,
// and decodes its status.
CommandOutcome wait_for(pid_t child) {
  int status;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {CommandOutcome::Kind::kNotStarted, errno};
  }
  if (WIFEXITED(status)) return {CommandOutcome::Kind::kExited, WEXITSTATUS(status)};
  return {CommandOutcome::Kind::kSignaled, WTERMSIG(status)};
}

}  // namespace

namespace {

// This program's environment less `variable`, and with `assignment` where
// it is not empty; null-terminated, pointing into `assignment` and environ.
std::vector<char*> environment_for_command(std::string_view variable, std::string& assignment) {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (!(text.starts_with(variable) && text.size() > variable.size() &&
          text[variable.size()] == '=')) {
      entries.push_back(*entry);
    }
  }
  if (!assignment.empty()) entries.push_back(assignment.data());
  entries.push_back(nullptr);
  return entries;
}

// Reads what stands in the non-blocking `pipe` into `room`, never waiting.
std::size_t read_waiting_bytes(int pipe, std::span<char> room) {
  std::size_t size = 0;
  while (size < room.size()) {
    ssize_t count = ::read(pipe, room.data() + size, room.size() - size);
    if (count > 0) {
      size += static_cast<std::size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      break;  // the end, or nothing more now (EAGAIN), or an error
    }
  }
  return size;
}

}  // namespace

namespace {

// The process group of the watch that lives, and so of every command; 0
// while none does.
pid_t watched_group = 0;

}  // namespace

CommandWatch::~CommandWatch() {
  if (watcher_ <= 0) return;
  // A line lets the watcher go without a kill: whatever a command left
  // running in the group ends as it would have.
  constexpr char kLetGo = '\n';
  if (!end_.write_all(&kLetGo, 1)) ::kill(watcher_, SIGKILL);
  end_.close();
  wait_for(watcher_);
  watched_group = 0;
}

bool CommandWatch::start(std::string& failure) {
  set_disposition(SIGCHLD, SIG_DFL);  // as for run_shell_command()
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    failure = std::string("Couldn't make a pipe: ") + std::strerror(errno);
    return false;
  }
  File read_end(ends[0]);
  File write_end(ends[1]);
  // Its read is a line, or the end of the pipe once every holder of its
  // write end, which is this process alone, has gone.
  char shell_name[] = "sh";
  char option[] = "-c";
  char script[] = "read line || kill -KILL 0";
  char* arguments[] = {shell_name, option, script, nullptr};
  SpawnSetup setup;
  setup.read_from(read_end.descriptor());
  setup.hold_only({});
  setup.join_group(0);
  pid_t child;
  int error = setup.error;
  if (error == 0) {
    error = ::posix_spawn(&child, "/bin/sh", setup.actions(), setup.attributes(), arguments,
                          environ);
  }
  if (error != 0) {
    failure = std::string("Couldn't start the watch of the delivery commands: /bin/sh: ") +
              std::strerror(error);
    return false;
  }
  watcher_ = child;
  end_ = std::move(write_end);
  watched_group = child;
  return true;
}
// The arguments with which "/bin/sh" runs the command line `command`: the
// one way in which a command line of the configuration's is read.
struct ShellArguments {
  explicit ShellArguments(std::string line) : command(std::move(line)) {}
  char* const* get() {
    arguments = {shell_name, option, command.data(), nullptr};
    return arguments.data();
  }
  char shell_name[3] = "sh";
  char option[3] = "-c";
  std::string command;
  std::array<char*, 4> arguments{};
};

CommandOutcome run_shell_command(const std::string& line, const File& kept,
                                 CommandReport& report) {
  // With SIGCHLD ignored the system would reap the child itself, and waitpid()
  // could not tell whether the command succeeded.
  set_disposition(SIGCHLD, SIG_DFL);

  ShellArguments arguments(line);
  report.size = 0;
  File report_read;
  File report_write;
  std::string assignment;
  if (!report.room.empty()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {CommandOutcome::Kind::kNotStarted, errno};
    report_read = File(ends[0]);
    report_write = File(ends[1]);
  }
  // The report's descriptor is the command's first after the three and the
  // lock, whatever this process holds open: a shell takes a single digit
  // in a redirection.
  const int report_number = kept.descriptor() == STDERR_FILENO + 1 ? STDERR_FILENO + 2
                                                                   : STDERR_FILENO + 1;
  if (report_write.is_open()) {
    assignment = std::string(report.variable) + "=" + std::to_string(report_number);
  }
  std::vector<char*> environment = environment_for_command(report.variable, assignment);
  // The lock stays held as long as the command runs, even should this
  // process be gone, so that no later run makes a new spool file while the
  // command may still open the name.
  SpawnSetup setup;
  if (report_write.is_open()) setup.move_to(report_write.descriptor(), report_number);
  setup.hold_only({kept.descriptor(), report_write.is_open() ? report_number : -1});
  if (watched_group != 0) setup.join_group(watched_group);
  if (setup.error != 0) return {CommandOutcome::Kind::kNotStarted, setup.error};
  // The shell stays in this process's group: a caller that kills the group on
  // a time-out, as mail servers do, stops the command with it (README.md,
  // "Guarantees"). An error of the exec comes back as posix_spawn()'s own.
  pid_t child;
  int error = ::posix_spawn(&child, "/bin/sh", setup.actions(), setup.attributes(),
                            arguments.get(), environment.data());
  if (error != 0) return {CommandOutcome::Kind::kNotStarted, error};
  report_write.close();  // only the command's copy is left
  CommandOutcome outcome = wait_for(child);
  if (report_read.is_open()) report.size = read_waiting_bytes(report_read.descriptor(), report.room);
  return outcome;
}

namespace {

long long monotonic_ms() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what `pipe` holds into the rest of `room` from `size`, dropping what
// does not fit, so that a writer is never stopped by a full pipe. False once
// the pipe has ended (or failed).
bool drain_pipe(int pipe, std::span<char> room, std::size_t& size) {
  char dropped[4096];
  for (;;) {
    bool into_room = size < room.size();
    ssize_t count = into_room ? ::read(pipe, room.data() + size, room.size() - size)
                              : ::read(pipe, dropped, sizeof dropped);
    if (count > 0) {
      if (into_room) size += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return count < 0 && errno == EAGAIN;
  }
}

// Waits for the end of `child`, whose output comes through `output_pipe`,
// at most until `deadline` (monotonic_ms()): then it is killed.
ScreeningOutcome wait_screened(pid_t child, File& output_pipe, long long deadline,
                               std::span<char> room) {
  ScreeningOutcome screened{{CommandOutcome::Kind::kNotStarted, 0}, false, 0};
  // glibc's pidfd_open() lacks C linkage in some releases: the call itself.
  File process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  bool output_open = true;
  for (;;) {
    long long left = deadline - monotonic_ms();
    if (left <= 0) {
      ::kill(child, SIGKILL);
      screened.timed_out = true;
      break;
    }
    struct pollfd waits[2] = {{process.descriptor(), POLLIN, 0},
                              {output_open ? output_pipe.descriptor() : -1, POLLIN, 0}};
    int ready = ::poll(waits, 2, static_cast<int>(std::min(left, 1000LL)));
    if (ready < 0 && errno != EINTR) {
      ::kill(child, SIGKILL);
      break;
    }
    if (output_open && waits[1].revents != 0) {
      output_open = drain_pipe(output_pipe.descriptor(), room, screened.output_size);
    }
    // Without a process descriptor (an old kernel), the end of the output
    // stands for the end of the process.
    if ((process.is_open() && waits[0].revents != 0) || (!process.is_open() && !output_open)) {
      break;
    }
  }
  if (output_open) drain_pipe(output_pipe.descriptor(), room, screened.output_size);
  screened.outcome = wait_for(child);
  return screened;
}

}  // namespace

ScreeningOutcome run_screening_command(const std::string& line, const std::string& input_path,
                                       int timeout_ms, std::span<char> room) {
  set_disposition(SIGCHLD, SIG_DFL);  // as for run_shell_command()
  ScreeningOutcome failed{{CommandOutcome::Kind::kNotStarted, 0}, false, 0};
  File input = open_regular_file(input_path);
  if (!input.is_open()) {
    failed.outcome.value = input.error();
    return failed;
  }
  // Only our end is non-blocking: a filter that writes more than the pipe
  // holds waits for us to read it, rather than fail.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    failed.outcome.value = errno;
    return failed;
  }
  File output_read(ends[0]);
  File output_write(ends[1]);
  int flags = ::fcntl(output_read.descriptor(), F_GETFL);
  if (flags < 0 || ::fcntl(output_read.descriptor(), F_SETFL, flags | O_NONBLOCK) != 0) {
    failed.outcome.value = errno;
    return failed;
  }
  ShellArguments arguments(line);
  SpawnSetup setup;
  setup.read_from(input.descriptor());
  setup.write_to(output_write.descriptor());
  setup.write_errors_to(output_write.descriptor());
  setup.hold_only({});
  // With the hand-off commands: where a watch lives, its watcher ends the
  // filter too should this program be killed.
  if (watched_group != 0) setup.join_group(watched_group);
  if (setup.error != 0) {
    failed.outcome.value = setup.error;
    return failed;
  }
  long long deadline = monotonic_ms() + timeout_ms;
  pid_t child;
  int error = ::posix_spawn(&child, "/bin/sh", setup.actions(), setup.attributes(),
                            arguments.get(), environ);
  if (error != 0) {
    failed.outcome.value = error;
    return failed;
  }
  output_write.close();  // only the command's copy is left
  input.close();
  return wait_screened(child, output_read, deadline, room);
}

File inherited_pipe(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return File::failed(ENOENT);
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || number <= STDERR_FILENO || number > INT_MAX) {
    return File::failed(EBADF);
  }
  int fd = static_cast<int>(number);
  struct stat status;
  if (::fstat(fd, &status) != 0) return File::failed(errno);
  if (!S_ISFIFO(status.st_mode)) return File::failed(EBADF);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return File::failed(errno);
  return File(fd);
}

namespace {

// The argument vector of `program` started with `arguments`, for
// posix_spawn(): pointers into `words`, which must outlive it.
std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   std::vector<std::string>& words) {
  words = arguments;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

FedProgram::~FedProgram() {
  if (process_ > 0) {
    stop();
    wait();
  }
}

FedProgram::FedProgram(FedProgram&& other) noexcept
    : process_(other.process_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(other.error_) {
  other.process_ = -1;
}

void FedProgram::stop() {
  if (process_ > 0) ::kill(process_, SIGKILL);
}

CommandOutcome FedProgram::wait() {
  if (process_ <= 0) return {CommandOutcome::Kind::kNotStarted, error_};
  input_.close();  // a program that reads to the end of its input ends
  CommandOutcome outcome = wait_for(process_);
  process_ = -1;
  return outcome;
}

FedProgram start_fed_program(const std::string& program, const std::vector<std::string>& arguments,
                             bool with_output) {
  FedProgram started;
  set_disposition(SIGCHLD, SIG_DFL);  // as for run_shell_command()
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    started.error_ = errno;
    return started;
  }
  File read_end(ends[0]);
  started.input_ = File(ends[1]);
  File output_write;
  if (with_output) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      started.error_ = errno;
      started.input_.close();
      return started;
    }
    started.output_ = File(ends[0]);
    output_write = File(ends[1]);
  }
  std::vector<std::string> words;
  std::vector<char*> argv = argument_vector(program, arguments, words);
  SpawnSetup setup;
  if (output_write.is_open()) setup.write_to(output_write.descriptor());
  setup.read_from(read_end.descriptor());
  setup.hold_only({});
  pid_t child;
  int error = setup.error;
  // Found as the shell finds a command: on PATH where the name holds no
  // slash. An error of the exec comes back as posix_spawnp()'s own.
  if (error == 0) {
    error = ::posix_spawnp(&child, program.c_str(), setup.actions(), setup.attributes(),
                           argv.data(), environ);
  }
  if (error != 0) {
    started.input_.close();
    started.output_.close();
    started.error_ = error;
    return started;
  }
  started.process_ = child;
  return started;  // the ends that the program holds close here
}

bool start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    int& error) {
  std::vector<std::string> words;
  std::vector<char*> argv = argument_vector(program, arguments, words);
  SpawnSetup setup;
  setup.detach();
  setup.hold_only({});
  pid_t child;
  error = setup.error;
  if (error == 0) {
    error = ::posix_spawn(&child, program.c_str(), setup.actions(), setup.attributes(),
                          argv.data(), environ);
  }
  return error == 0;
}

}  // namespace platform

namespace platform {

std::string link_target(const std::string& path) {
  char target[PATH_MAX];
  ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return std::string();
  return std::string(target, static_cast<std::size_t>(length));
}

bool standard_input_is_terminal() { return ::isatty(0) == 1; }

long process_id() { return static_cast<long>(::getpid()); }

bool random_bytes(std::span<unsigned char> bytes, std::string& failure) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failure = std::string("getrandom: ") + (got < 0 ? std::strerror(errno) : "no bytes");
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

// The name of the user `uid` in /etc/passwd, read directly: the name
// service's modules are not there for a statically linked program. Empty
// when it has none there.
std::string user_name(uid_t uid) {
  std::FILE* passwd = std::fopen("/etc/passwd", "re");
  if (passwd == nullptr) return std::string();
  std::string name;
  char line[1024];
  while (name.empty() && std::fgets(line, sizeof line, passwd) != nullptr) {
    std::string_view entry = line;
    std::size_t first = entry.find(':');
    std::size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    std::size_t third = second == std::string_view::npos ? second : entry.find(':', second + 1);
    if (third == std::string_view::npos) continue;
    if (entry.substr(second + 1, third - second - 1) == std::to_string(uid)) {
      name = entry.substr(0, first);
    }
  }
  std::fclose(passwd);
  return name;
}

}  // namespace

std::string other_owner_when_root(const std::string& path) {
  if (::geteuid() != 0) return std::string();
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || status.st_uid == 0) return std::string();
  std::string name = user_name(status.st_uid);
  if (name.empty()) name.append("#").append(std::to_string(status.st_uid));
  return name;
}

}  // namespace platform
