// Times two commands against each other, run after run in turn (A B B A A B
// ...), so that a noisy machine slows both alike. Each run starts the program
// directly, without a shell of the driver's own, with standard input read
// from a file, or with INPUT "pipe:FILE" from a pipe that a "cat FILE" started
// beside it feeds (as a mail server's pipe delivers), and standard output
// written to another file, in the current directory.
//
// Usage: bench_pair RUNS INPUT OUTPUT -- A [ARG...] -- B [ARG...]
// Prints one line: the median wall time of one run of A and of B in
// milliseconds, and their ratio A/B. Fails when any run does not exit with
// status 0.
//
// With BENCH_NEW_MESSAGE_ID=FILE in the environment, each run gets a message
// of its own, as a news server feeds a new article each time: before it, and
// outside its time, the first 14 bytes of FILE's Message-ID are written over
// with the driver's process id and the run's number. Without it, grp2lst's
// journal holds the article from the first run on, and every later run mails
// nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<char*> arguments;  // null-terminated
  std::vector<double> milliseconds;
};

// Starts `arguments` with the file actions `actions`; gives its process id,
// or -1 with a line on standard error.
pid_t start(char* const* arguments, const posix_spawn_file_actions_t* actions) {
  pid_t child;
  int spawned = posix_spawnp(&child, arguments[0], actions, nullptr, arguments, environ);
  if (spawned != 0) {
    std::fprintf(stderr, "bench_pair: cannot start %s: %s\n", arguments[0], std::strerror(spawned));
    return -1;
  }
  return child;
}

bool exited_well(pid_t child, const char* name) {
  int status;
  if (waitpid(child, &status, 0) != child) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_pair: %s ended with status %d\n", name, status);
    return false;
  }
  return true;
}

// Gives the message in the file `path` (its first 16 KiB hold its
// Message-ID) an id of its own, of the same length; false, with a line on
// standard error, when it has none or cannot be written.
bool renew_message_id(const char* path) {
  // The process's id first, so that the next pair, which runs in the same
  // folder and so with the same journal, gives other ids.
  static long long serial = static_cast<long long>(getpid()) * 10'000'000;
  constexpr std::string_view kField = "Message-ID: <";
  int fd = open(path, O_RDWR | O_CLOEXEC);
  char head[16 * 1024];
  ssize_t count = fd < 0 ? -1 : pread(fd, head, sizeof head, 0);
  std::string_view text(head, count > 0 ? static_cast<std::size_t>(count) : 0);
  std::size_t at = text.find(kField);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%014lld", ++serial);
  bool renewed = at != std::string_view::npos && at + kField.size() + 14 <= text.size() &&
                 pwrite(fd, digits, 14, static_cast<off_t>(at + kField.size())) == 14;
  if (fd >= 0 && close(fd) != 0) renewed = false;
  if (!renewed) std::fprintf(stderr, "bench_pair: cannot give %s a Message-ID of its own\n", path);
  return renewed;
}

// Runs `command` once and records its time. Returns false when
// it could not be started or did not exit with status 0.
bool run_once(Command& command, const char* input, const char* output) {
  const char* renewed = std::getenv("BENCH_NEW_MESSAGE_ID");
  if (renewed != nullptr && *renewed != '\0' && !renew_message_id(renewed)) return false;
  const char* piped = std::strncmp(input, "pipe:", 5) == 0 ? input + 5 : nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  if (piped != nullptr) {
    if (pipe(pipe_ends) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto begin = std::chrono::steady_clock::now();
  pid_t feeder = -1;
  if (piped != nullptr) {
    posix_spawn_file_actions_t feeding;
    posix_spawn_file_actions_init(&feeding);
    posix_spawn_file_actions_adddup2(&feeding, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&feeding, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&feeding, pipe_ends[1]);
    char cat[] = "cat";
    std::string file = piped;
    char* feeder_arguments[] = {cat, file.data(), nullptr};
    feeder = start(feeder_arguments, &feeding);
    posix_spawn_file_actions_destroy(&feeding);
  }
  pid_t child = start(command.arguments.data(), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (piped != nullptr) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  if (child < 0 || (piped != nullptr && feeder < 0)) return false;
  bool well = exited_well(child, command.arguments[0]);
  if (feeder >= 0) well = exited_well(feeder, "the feeding cat") && well;
  auto end = std::chrono::steady_clock::now();
  if (!well) return false;
  command.milliseconds.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int usage() {
  std::fprintf(stderr, "usage: bench_pair RUNS INPUT OUTPUT -- A [ARG...] -- B [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::strcmp(argv[4], "--") != 0) return usage();
  long runs = std::strtol(argv[1], nullptr, 10);
  const char* input = argv[2];
  const char* output = argv[3];
  Command commands[2];
  int current = 0;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0 && current == 0) {
      current = 1;
    } else {
      commands[current].arguments.push_back(argv[i]);
    }
  }
  if (runs < 1 || current != 1 || commands[0].arguments.empty() || commands[1].arguments.empty()) {
    return usage();
  }
  for (Command& command : commands) command.arguments.push_back(nullptr);

  // One run of each, untimed, so that both find the files in the page cache.
  for (Command& command : commands) {
    if (!run_once(command, input, output)) return 1;
    command.milliseconds.clear();
  }
  for (long run = 0; run < runs; ++run) {
    // A B, then B A: neither always goes first.
    bool a_first = run % 2 == 0;
    if (!run_once(commands[a_first ? 0 : 1], input, output)) return 1;
    if (!run_once(commands[a_first ? 1 : 0], input, output)) return 1;
  }
  double a = median(commands[0].milliseconds);
  double b = median(commands[1].milliseconds);
  std::printf("%.3f %.3f %.3f\n", a, b, a / b);
  return 0;
}
