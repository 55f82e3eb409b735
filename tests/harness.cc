/*
 * Runs programs under test in a temporary directory tree and gathers what they did. Sandbox::start
 * forks a feeder for standard input and a child that sets up its surroundings and executes the
 * program; Sandbox::finish collects standard error, reaps both and gives the status. A started run
 * stays in unfinished_ until finish takes it, and the destructor kills what is left there.
 * run_gateway_program builds on this: recorder scripts take the place of the mail and news
 * commands, and take_hand_off reads back what they were given. The other helpers read journals,
 * look for processes in /proc and stand in for the system log.
 */
#include "tests/harness.h"

#include <cstring>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

// Three directories with separate roles: bin() holds programs and their configuration, work() is
// the directory a run starts in, and io holds the harness's own files. Keeping io apart means that
// whatever appears in work() comes from the run.
Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "gateway-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a string it can write to, and `pattern` is the
  // real path only after the call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directory(bin());
  fs::create_directory(work());
  fs::create_directory(root_ / "io");
}

// Copies the program, so that files named after it can lie beside it in bin(). Installing again
// under the same name replaces the copy. Others get no permission: a run as another user must
// reach the file as its owner or through its group.
fs::path Sandbox::install(const std::string& program, const std::string& name) const {
  fs::path target = bin() / name;
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return target;
}

namespace {

// How long a test waits for what a run must do before it gives up: a few
// seconds, more under a wrapper (valgrind runs a program some times slower).
std::chrono::seconds wait_limit() {
  return std::chrono::seconds(std::getenv("GATEWAY_TEST_WRAPPER") != nullptr ? 60 : 10);
}

// Starts a process that writes `bytes` to the pipe `pipe_ends` and ends; the
// caller keeps only the read end.
int start_feeder(const std::string& bytes, bool pause_in_input, const int pipe_ends[2]) {
  // A process of its own does the writing because a pipe holds a limited amount: if the test wrote
  // a long input itself, it would block as soon as the program stopped reading.
  pid_t feeder = ::fork();
  if (feeder < 0) throw std::runtime_error("fork failed");
  if (feeder == 0) {
    ::close(pipe_ends[0]);
    ::signal(SIGPIPE, SIG_DFL);  // a program that stops reading ends its feeder
    // With a pause, 7 bytes go out as 3, then 4 after the wait.
    std::size_t first = pause_in_input ? bytes.size() / 2 : bytes.size();
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call is tried again; another error ends the feeder by _exit, which runs none of
    // the test program's exit handlers.
    auto write_all = [&](std::size_t from, std::size_t to) {
      while (from < to) {
        ssize_t count = ::write(pipe_ends[1], bytes.data() + from, to - from);
        if (count < 0 && errno != EINTR) ::_exit(1);
        if (count > 0) from += static_cast<std::size_t>(count);
      }
    };
    write_all(0, first);
    // Long enough for the reader to find the pipe empty.
    if (pause_in_input) ::usleep(200 * 1000);
    write_all(first, bytes.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // The feeder is a child of the test, which has to reap it: finish or kill_run does so.
  return feeder;
}

// A pseudo-terminal in raw mode, so that bytes pass as they are: `ends` gets
// the side that reads what is written to the other, and that other side.
bool open_terminal(int ends[2]) {
  ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The other side can't be opened before grantpt and unlockpt have succeeded on this one.
  if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0) return false;
  const char* name = ::ptsname(ends[0]);
  if (name == nullptr) return false;
  ends[1] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Without raw mode the terminal would change the bytes on their way, for example a LF into CR
  // LF.
  struct termios mode;
  if (ends[1] < 0 || ::tcgetattr(ends[1], &mode) != 0) return false;
  ::cfmakeraw(&mode);
  return ::tcsetattr(ends[1], TCSANOW, &mode) == 0;
}

// In a child about to run a program: gives it a /dev of its own whose "log"
// is the socket `logger`, with the old /dev seen under `scratch`/dev. Gives
// the step that failed, or null.
const char* private_system_log(const fs::path& scratch, const fs::path& logger) {
  // From here on mounts belong to the child's own namespace and vanish with its last process.
  if (::unshare(CLONE_NEWNS) != 0) return "unshare";
  // Fails where / is no mount point, as in a chroot.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount of /";
  const fs::path old_dev = scratch / "dev";
  std::error_code ignored;
  fs::create_directory(old_dev, ignored);
  // Must come before the tmpfs, which hides the device files: the bind mounts below take them from
  // here.
  if (::mount("/dev", old_dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return "mount of /dev";
  }
  if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return "mount of a tmpfs";
  // A bind mount of a file needs a file to cover, so an empty one is made first.
  auto bind = [](const fs::path& from, const std::string& to) {
    int made = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (made < 0) return false;
    ::close(made);
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  for (const char* name : {"null", "zero", "full", "random", "urandom"}) {
    if (!bind(old_dev / name, std::string("/dev/") + name)) return "a bind mount";
  }
  if (::symlink("/proc/self/fd", "/dev/fd") != 0) return "symlink";
  // The caller may add errno to the name of the step, so nothing that changes errno should come
  // between a failed call and the return.
  return bind(logger, "/dev/log") ? nullptr : "a bind mount";
}

// In a child about to run a program: /bin/sh, in a mount namespace of the
// child's own, becomes `scratch`/sh, a file without permission to execute.
bool unexecutable_shell(const fs::path& scratch) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const fs::path blocked = scratch / "sh";
  int made = ::open(blocked.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made < 0) return false;
  ::close(made);
  // Execution fails even for root, since no execute bit is set at all. Scripts that begin with
  // #!/bin/sh, such as the recorders, can't start in such a run either.
  return ::mount(blocked.c_str(), "/bin/sh", nullptr, MS_BIND, nullptr) == 0;
}

// In a child about to run a program: an empty tmpfs of `size` bytes at
// `at`, in a mount namespace of the child's own.
bool small_filesystem(const fs::path& at, std::size_t size) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::error_code ignored;
  fs::create_directories(at, ignored);
  // A size of 65536 gives "size=65536,mode=0700". The kernel counts in whole pages, so a size
  // between two pages is rounded up.
  std::string options = "size=" + std::to_string(size) + ",mode=0700";
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void wait_for(pid_t process, int& status) {
  while (::waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
}

}  // namespace

// Gives back a run that is still going. The caller hands it to finish, or leaves it to the
// destructor, which kills it. What the child needs as text is built before the fork.
Sandbox::Started Sandbox::start(const fs::path& program, const RunOptions& options) const {
  // bin() comes first, so a recorder named sendmail or rmail is found before a real command of
  // that name.
  std::string path_variable = bin().string() + ":/usr/bin:/bin";

  // GATEWAY_TEST_WRAPPER: a command, in words separated by spaces, that every
  // program runs under (make memcheck: valgrind). A run as another user may
  // not reach the files that it names in the checkout (a private directory,
  // such as root's home): each "--OPTION=FILE" gets a copy in bin/, which
  // that user reaches as it reaches the program.
  std::vector<std::string> argument_texts;
  if (const char* wrapper = std::getenv("GATEWAY_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) {
      std::size_t equals = word.find('=');
      if (options.user && word.starts_with("--") && equals != std::string::npos &&
          fs::is_regular_file(word.substr(equals + 1))) {
        fs::path file = word.substr(equals + 1);
        fs::path copy = bin() / ("wrapper-" + file.filename().string());
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0644));
        // The option keeps its name and gets the new path: --OPTION=/some/dir/file becomes
        // --OPTION= followed by the path of wrapper-file in bin/.
        word = word.substr(0, equals + 1) + copy.string();
      }
      argument_texts.push_back(word);
    }
    // Found on the test's own PATH: a run's environment may set another.
    if (!argument_texts.empty() && argument_texts.front().find('/') == std::string::npos) {
      // Takes the first directory that has an executable of that name. If none has, the word stays
      // as it is and execvp searches the run's PATH.
      std::istringstream directories(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
      for (std::string directory; std::getline(directories, directory, ':');) {
        fs::path candidate = fs::path(directory) / argument_texts.front();
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
          argument_texts.front() = candidate.string();
          break;
        }
      }
    }
  }
  argument_texts.push_back(program.string());
  argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
  // The pointers lead into argument_texts, which must not change after this. execvp needs the null
  // pointer at the end.
  std::vector<char*> arguments;
  for (std::string& text : argument_texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);

  int input_pipe[2];
  if (options.terminal_input) {
    if (!open_terminal(input_pipe)) throw std::runtime_error("pseudo-terminal failed");
  } else if (::pipe2(input_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A feeder is started even when standard input will be closed or come from a file, so that
  // finish and kill_run have one to reap in each run.
  int feeder = start_feeder(options.terminal_input.value_or(options.standard_input),
                            options.pause_in_input, input_pipe);
  // Standard error goes to a pipe: a file would fall under the size limit.
  int error_pipe[2];
  // Made after the feeder's fork, so the feeder holds no copy of the write end. Otherwise finish
  // would not see the end of standard error before the feeder had ended too.
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // With no read end anywhere, the program's writes to standard error fail. The -1 tells finish
  // and the destructor that there is nothing to read or close.
  if (options.standard_error_unread) {
    ::close(error_pipe[0]);
    error_pipe[0] = -1;
  }
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // Each failure in the child has an exit status by its kind: 120 directory, 121 descriptors 0 and
  // 1 or the one left open, 122 standard error, 123 size limit, 124 execution, 125 user, 126
  // mounts. finish reports them as the run's status, so a 124 in a test means that the program
  // never started.
  if (child == 0) {
    ::setpgid(0, 0);
    if (::chdir(work().c_str()) != 0) ::_exit(120);
    // dup2 leaves the copy open over exec although the pipe itself is close-on-exec. The pipe or
    // terminal is also set to non-blocking: a program that reads before the feeder has written
    // gets EAGAIN and has to wait by itself. Closed input and input from a file skip this.
    if (options.close_standard_input) {
      ::close(0);
    } else if (options.standard_input_file) {
      int file = ::open(options.standard_input_file->c_str(), O_RDONLY);
      if (file < 0 || ::dup2(file, 0) != 0) ::_exit(121);
    } else if (::dup2(input_pipe[0], 0) != 0 || ::fcntl(0, F_SETFL, O_NONBLOCK) != 0) {
      ::_exit(121);
    }
    if (options.close_standard_output) {
      ::close(1);
    } else if (options.standard_output_file) {
      int file = ::open(options.standard_output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (file < 0 || ::dup2(file, 1) != 1) ::_exit(121);
    }
    if (options.close_standard_error) {
      ::close(2);
    } else if (::dup2(error_pipe[1], 2) != 2) {
      ::_exit(122);
    }
    ::setenv("PATH", path_variable.c_str(), 1);
    // After PATH is set, so a test can give the run another PATH.
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    // Ignored signals stay ignored over exec, so whatever the test's caller ignored is reset
    // first. SIGCHLD is then ignored on purpose: in that state a program's ended children are
    // reaped by the system and waitpid finds none, unless the program sets SIGCHLD back.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::signal(signal_number, SIG_DFL);
    }
    ::signal(SIGCHLD, SIG_IGN);
    // The set of blocked signals also passes through exec, and a signal blocked by the caller
    // would never reach the program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit) {
      // A wrapper such as valgrind writes files of its own before the program
      // runs, and would die of the limit; the program itself ignores SIGXFSZ
      // anyway, which the runs without a wrapper show.
      if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {};
      // The hard limit goes down too, so a program without root's rights can't raise it again.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(123);
    }
    if (options.user) {
      gid_t group = *options.user;
      // The order matters: after setuid the process may no longer change its groups. An ordinary
      // user can't make the mounts below either, so a run that asks for both ends with 126.
      if (::setgroups(1, &group) != 0 || ::setgid(*options.user) != 0 ||
          ::setuid(*options.user) != 0) {
        ::_exit(125);
      }
    }
    if (options.system_log && private_system_log(root_ / "io", *options.system_log) != nullptr) {
      ::_exit(126);
    }
    if (options.unexecutable_shell && !unexecutable_shell(root_ / "io")) ::_exit(126);
    if (options.small_filesystem &&
        !small_filesystem(options.small_filesystem->first, options.small_filesystem->second)) {
      ::_exit(126);
    }
    // Whatever the test's own caller left open stays out of the program.
    ::close_range(3, ~0U, 0);
    if (options.leave_descriptor_open) {
      // Opened after close_range, which would have closed it again. The copy made by dup2 has no
      // close-on-exec flag, so the program finds 7 open.
      constexpr int kLeft = 7;
      int file = ::open("/dev/null", O_RDONLY);
      if (file < 0 || ::dup2(file, kLeft) != kLeft) ::_exit(121);
      ::close(file);
    }
    ::execvp(arguments[0], arguments.data());
    ::_exit(124);
  }
  // Set on both sides, so that it holds whichever runs first.
  ::setpgid(child, child);
  ::close(input_pipe[0]);
  ::close(error_pipe[1]);
  // The run is recorded before start returns, so the destructor knows of it even if the test stops
  // before finish.
  unfinished_.push_back({child, error_pipe[0], feeder});
  return unfinished_.back();
}

namespace {

// Milliseconds until `until`, at least 0.
int milliseconds_until(std::chrono::steady_clock::time_point until) {
  // Cuts off parts of a millisecond, so 0 can come slightly before the deadline. A negative value
  // would make poll wait without limit, hence the lower bound.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                      std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

// Whether `process` ended before `until`; `status` is then its wait status.
bool ended_in_time(pid_t process, int& status, std::chrono::steady_clock::time_point until) {
  // waitpid has no time limit, so this asks every 2 ms. It asks before it looks at the clock: a
  // process that has ended counts even when no time is left. True means that the process is reaped
  // and must not be waited for again.
  for (;;) {
    pid_t ended = ::waitpid(process, &status, WNOHANG);
    if (ended == process) return true;
    if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (milliseconds_until(until) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Kills the process group that `started` leads and its feeder, and reaps
// both: each is an unreaped child, so neither number can name another's.
void kill_run(const Sandbox::Started& started, int& status) {
  ::kill(-started.process, SIGKILL);
  wait_for(started.process, status);
  ::kill(started.feeder, SIGKILL);
  int feeder_status;
  wait_for(started.feeder, feeder_status);
}

}  // namespace

Sandbox::~Sandbox() {
  // A test that stopped before it finished a run leaves nothing running.
  for (const Started& started : unfinished_) {
    // -1 marks a run whose standard error is not read.
    if (started.error_pipe >= 0) ::close(started.error_pipe);
    int status;
    kill_run(started, status);
  }
  std::error_code ignored;
  // A test may have taken permissions from work(), and its entries could then not be removed.
  // Errors are ignored here because a destructor must not throw.
  fs::permissions(work(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

// Reads standard error to its end before it waits for the process: a program that writes more than
// the pipe holds would otherwise block and never end. The end comes when the last holder of the
// write end closes it, which includes processes that the program left behind.
RunResult Sandbox::finish(Started started) const {
  // Taken out first, because the destructor would otherwise signal and wait for numbers that are
  // already reaped here.
  std::erase_if(unfinished_, [&](const Started& s) { return s.process == started.process; });
  // One deadline for all three waits, so the time spent on standard error is missing from the
  // later ones.
  const auto until = std::chrono::steady_clock::now() + wait_limit();
  RunResult result;
  std::string waited_for;
  char buffer[4096];
  while (started.error_pipe >= 0) {
    struct pollfd readable {started.error_pipe, POLLIN, 0};
    int ready = ::poll(&readable, 1, milliseconds_until(until));
    if (ready == 0) {
      waited_for = "its standard error to close (it runs on, or a process that it started "
                   "holds it)";
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t count = ::read(started.error_pipe, buffer, sizeof buffer);
    if (count > 0) {
      result.error_output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  if (started.error_pipe >= 0) ::close(started.error_pipe);
  int status = 0;
  // Each wait runs only if the one before it succeeded, so waited_for names the first thing that
  // did not come.
  if (waited_for.empty() && !ended_in_time(started.process, status, until)) {
    waited_for = "its end";
  }
  int feeder_status;
  if (waited_for.empty() && !ended_in_time(started.feeder, feeder_status, until)) {
    waited_for = "the end of the process feeding its standard input";
  }
  // The failure is recorded without an exception, so the caller still gets the standard error read
  // so far, which often shows where the program hung.
  if (!waited_for.empty()) {
    ADD_FAILURE() << "gave up after " << wait_limit().count() << " s waiting for " << waited_for
                  << " of run " << started.process << "; its process group is killed";
    kill_run(started, status);
  }
  // Exit status 75 stays 75; an end by signal 9 gives 128 + 9 = 137, as a shell reports it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult Sandbox::run(const fs::path& program, const RunOptions& options) const {
  return finish(start(program, options));
}

// Puts one script under several names. It appends its own name, its arguments and the name of the
// file behind its standard input to io/commands, so the commands of a run add up in order;
// io/received is written anew and keeps the last input. Arguments are joined by blanks, so one
// argument with a blank in it looks like two. The exit status is the number in io/recorder-status,
// or 0 without that file.
void Sandbox::install_recorder(const std::vector<std::string>& names) const {
  std::string root = root_.string();
  std::string script =
      "{ printf '%s' \"${0##*/}\"\n"
      "  for argument in \"$@\"; do printf ' %s' \"$argument\"; done\n"
      "  printf ' < %s\\n' \"$(basename \"$(readlink /proc/self/fd/0)\")\"\n"
      "} >> '" + root + "/io/commands'\n"
      "cat > '" + root + "/io/received'\n"
      "exit $(cat '" + root + "/io/recorder-status' 2>/dev/null || echo 0)\n";
  for (const std::string& name : names) write_script(bin() / name, script);
}

void Sandbox::set_recorder_status(int status) const {
  write_file(root_ / "io" / "recorder-status", std::to_string(status));
}

// Reads and removes, so a later call sees what was handed off since this one. When no recorder
// ran, both files are missing and the result is empty.
Sandbox::HandOff Sandbox::take_hand_off() const {
  HandOff hand_off;
  std::istringstream commands(read_file(root_ / "io" / "commands"));
  for (std::string line; std::getline(commands, line);) hand_off.commands.push_back(line);
  hand_off.input = read_file(root_ / "io" / "received");
  fs::remove(root_ / "io" / "commands");
  fs::remove(root_ / "io" / "received");
  return hand_off;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream holds data back, so a full disk might show up only now; without the flush the error
  // would be lost in the destructor.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  // Replaces the permissions with 0700, so the script runs for its owner but for no other ordinary
  // user.
  fs::permissions(path, fs::perms::owner_all);
}

// A file that is missing or can't be opened gives an empty string and no error; take_hand_off and
// has_ended count on that.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string zero_padded(int number, std::size_t width) {
  std::string digits = std::to_string(number);
  // zero_padded(7, 3) gives "007". The min keeps the unsigned difference from wrapping when the
  // number is wider: 1234 at width 3 stays "1234".
  return std::string(width - std::min(width, digits.size()), '0') + digits;
}

// The stat line reads like "12 (name) Z ...". The name may itself hold blanks and parentheses, so
// the state is looked for after the last ')'. A process counts as ended when its entry is gone or
// when it is a zombie that nobody has reaped yet.
bool has_ended(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t state = stat.rfind(')');
  return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
}

// The condition is tried before the clock is read, so it runs at least once, and it must bear
// being called many times.
bool wait_until(const std::function<bool()>& condition) {
  for (auto until = std::chrono::steady_clock::now() + wait_limit();;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> list_directory(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is read in no particular order, and callers compare the names or take the first
  // one.
  std::sort(names.begin(), names.end());
  return names;
}

// One complete run in a sandbox that is gone when this returns; the outcome therefore holds
// contents and not files. config_path is still useful for comparing messages, but nothing is there
// any more.
GatewayOutcome run_gateway_program(const std::string& program, const std::string& name,
                                   const GatewayRun& run) {
  Sandbox sandbox;
  fs::path installed = sandbox.install(program, name);
  // The line end closes a last line that the test left open. The harness's own lines come after
  // the test's, so line numbers in messages are those of the test's text.
  write_file(sandbox.bin() / (name + ".cfg"), run.config + "\n" + kTestGateway);
  sandbox.install_recorder({"msg2echo", "rmail", "inews", "sendmail", "post-news"});
  sandbox.set_recorder_status(run.handoff_status);
  RunOptions options;
  if (run.input_as_file) {
    // Lies outside work(), where it would count as something left behind.
    fs::path message = sandbox.root() / "message";
    write_file(message, run.input);
    options.arguments = {message.string()};
  } else {
    options.standard_input = run.input;
  }
  if (run.from_compiled_form) {
    fs::path compiled = sandbox.bin() / (name + ".cfg.routes");
    ::usleep(200'000);
    // This run's result is dropped; it is there to make the compiled form. Its hand-off is taken
    // away and work() is emptied below, so that the outcome shows the second run alone.
    sandbox.run(installed, options);
    sandbox.take_hand_off();
    // Without this check a program that made no compiled form would read the text again, and the
    // test would pass without testing anything new.
    EXPECT_TRUE(fs::is_regular_file(compiled)) << compiled;
    for (const fs::directory_entry& left : fs::directory_iterator(sandbox.work())) {
      fs::remove_all(left.path());
    }
  }
  RunResult result = sandbox.run(installed, options);
  Sandbox::HandOff hand_off = sandbox.take_hand_off();
  std::vector<std::string> left = left_in_work(sandbox.work());
  // Refused articles are reported through `filed`, so their directory doesn't count as left
  // behind.
  std::erase(left, "refused");
  GatewayOutcome outcome{result.status, result.error_output, hand_off.commands, hand_off.input,
                         left.empty(), {}, {}, (sandbox.bin() / (name + ".cfg")).string()};
  fs::path refused = sandbox.work() / "refused";
  if (fs::is_directory(refused)) {
    for (const std::string& file : list_directory(refused)) {
      std::string filed = read_file(refused / file);
      // The header that was put before a filed article ends at the first empty line, and end + 2
      // steps over both line ends. Without an empty line the whole file is kept.
      std::size_t end = filed.find("\n\n");
      if (outcome.filed.empty()) {
        // The reason comes from the first file by name. The search text is 9 bytes long with its
        // line end, so adding 9 leads to the reason itself, which goes up to the end of its line.
        std::size_t reason = filed.find("\nReason: ");
        if (reason != std::string::npos) {
          reason += 9;
          outcome.filed_reason = filed.substr(reason, filed.find('\n', reason) - reason);
        }
      }
      outcome.filed.push_back(end == std::string::npos ? filed : filed.substr(end + 2));
    }
  }
  return outcome;
}

// Cuts out the trace line and, right after it, a References line and then a Message-ID line of the
// gateway's own, each at most once. From "A: b\n" + trace line + "References: x\nS: s\n" it
// returns "A: b\nS: s\n" and gives the two cut lines in `added`. Without a trace at the start of a
// line the article comes back unchanged and `added` is not touched.
std::string without_added_lines(const std::string& article, std::string* added) {
  const std::string trace = "X-Listgate: test.example ";
  std::size_t start = article.find(trace);
  if (start == std::string::npos || (start > 0 && article[start - 1] != '\n')) return article;
  std::size_t end = article.find('\n', start);
  end = end == std::string::npos ? article.size() : end + 1;
  for (const char* next : {"References: ", "Message-ID: <listgate."}) {
    // `end` can equal the article's size but not exceed it, so compare sees an empty rest at worst
    // and doesn't throw.
    if (article.compare(end, std::strlen(next), next) != 0) continue;
    std::size_t line_end = article.find('\n', end);
    end = line_end == std::string::npos ? article.size() : line_end + 1;
  }
  if (added != nullptr) *added = article.substr(start, end - start);
  return article.substr(0, start) + article.substr(end);
}

std::vector<std::string> left_in_work(const fs::path& work) {
  std::vector<std::string> left = list_directory(work);
  std::erase(left, "journal");
  return left;
}

int test_gather_seconds() { return std::getenv("GATEWAY_TEST_WRAPPER") != nullptr ? 20 : 2; }

// Finds processes by two signs in /proc: their working directory is `work`, and --post-gathered is
// one of their arguments. Processes of other sandboxes differ in the first.
std::vector<int> gather_waiters(const fs::path& work) {
  std::vector<int> waiters;
  std::error_code error;
  // /proc shows the working directory with symbolic links resolved, so `work` has to be resolved
  // before the two are compared.
  const fs::path real_work = fs::weakly_canonical(work, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end while the directory is read. Its link then gives an empty path, which
    // doesn't match, and the loop goes on.
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "cwd", gone) != real_work) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Arguments in cmdline each end with a NUL. With one on either side, 1 + 15 + 1 = 17 bytes,
    // the text matches a whole argument and not a part of one; the length is given because the
    // literal begins with a NUL.
    if (words.find(std::string("\0--post-gathered\0", 17)) != std::string::npos) {
      waiters.push_back(std::stoi(name));
    }
  }
  return waiters;
}

// False means that some were still there at the time limit. They are killed then, so that they
// don't outlive the test.
bool wait_for_gather_waiters(const fs::path& work) {
  if (wait_until([&] { return gather_waiters(work).empty(); })) return true;
  for (int waiter : gather_waiters(work)) ::kill(waiter, SIGKILL);
  return false;
}

std::vector<std::string> journal_days(const fs::path& folder) {
  std::vector<std::string> days = list_directory(folder);
  // A day's file has a name of exactly 8 digits; other entries are passed over. As the names are
  // equally long, their sorted order is also their order as numbers.
  std::erase_if(days, [](const std::string& name) {
    return name.size() != 8 || name.find_first_not_of("0123456789") != std::string::npos;
  });
  return days;
}

std::vector<std::string> journal_lines(const fs::path& folder) {
  std::vector<std::string> lines;
  for (const std::string& day : journal_days(folder)) {
    std::string text = read_file(folder / day);
    // Takes complete lines only: "a\nb" gives "a", and the unfinished "b" is left out.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
  }
  return lines;
}

LogStandIn::LogStandIn(fs::path path) : path_(std::move(path)) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The path must leave room in sun_path for its closing NUL, so one that just fills the array is
  // refused too. The constructor doesn't throw for this or for a failed bind.
  if (path_.string().size() >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, path_.c_str());
  socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ >= 0 &&
      ::bind(socket_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close();
  }
}

LogStandIn::~LogStandIn() { close(); }

// Can be called more than once, as the -1 makes a second call do nothing. The socket's name stays
// in the file system.
void LogStandIn::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

// Gives the datagrams that have arrived so far, one string for each, and doesn't wait for more.
// One longer than 4096 bytes is cut. Call it when the sender is done; without a socket, recv fails
// at once and the list is empty.
std::vector<std::string> LogStandIn::take_lines() const {
  std::vector<std::string> lines;
  char datagram[4096];
  for (;;) {
    ssize_t count = ::recv(socket_, datagram, sizeof datagram, MSG_DONTWAIT);
    if (count < 0) break;
    lines.emplace_back(datagram, static_cast<std::size_t>(count));
  }
  return lines;
}

namespace {

// Tries what a run with RunOptions::system_log does, in a child of its own.
std::optional<std::string> probe_private_system_log() {
  if (::geteuid() != 0) return "needs root (for a mount namespace of the run's own)";
  Sandbox scratch;
  const fs::path logger = scratch.root() / "logger";
  // A plain file is enough here, because a bind mount covers one path with another whatever kind
  // of file it is.
  write_file(logger, "");
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(report[0]);
    // Done in a child so that the test program keeps its own namespace. The child leaves by _exit:
    // a normal return would run the destructor of `scratch` and delete the directory that the
    // parent still uses.
    if (const char* step = private_system_log(scratch.root() / "io", logger)) {
      std::string words = std::string(step) + ": " + std::strerror(errno);
      if (::write(report[1], words.data(), words.size()) < 0) ::_exit(2);
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string words;
  char buffer[256];
  // Ends at 0, which comes because both processes' write ends are closed by then: the parent's
  // just above, the child's at its exit.
  for (ssize_t count; (count = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (count > 0) {
      words.append(buffer, static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(report[0]);
  int status = 0;
  wait_for(child, status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // A refused unshare reads "no mount namespace (unshare: Operation not permitted)". A child that
  // ended without a word gives the general text.
  return "no mount namespace (" + (words.empty() ? "the probe failed" : words) + ")";
}

}  // namespace

// Null when such runs are possible, otherwise the reason why not. The probe forks and mounts, so
// it runs once in the test program and its answer is kept.
std::optional<std::string> mount_namespace_unavailable() {
  static const std::optional<std::string> reason = probe_private_system_log();
  return reason;
}
