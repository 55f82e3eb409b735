/*
 * Answers a lone request for help or version, and refuses a run as root in another user's
 * directory. Each public function gives an exit status when the program should end there, and
 * nothing when the run should go on. Both forms of answer_help_or_version() share the same
 * argument check and the same output, but one of them first looks for a file of that name.
 */
#include "frame/usage.h"

#include <cstdio>
#include <new>
#include <string>

#include "frame/config_path.h"
#include "frame/frame.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace {

// The configuration line of the help: the file read and whether it is there.
std::string configuration_line(const char* first_argument, const ProgramHelp& program) {
  if (!program.reads_configuration) return std::string();
  std::string own = platform::program_path(first_argument);
  std::string config = program.configuration.empty()
                           ? derive_config_path(own)
                           : config_path_beside(own, program.configuration);
  bool there = !platform::real_path(config).empty();
  return "Configuration: " + config +
         (there ? "" : " (not there: every message is refused, status 75)") + "\n";
}

// Reads argv[1] unchecked, so callers must pass asks_help_or_version() first; whatever is not
// "--version" gets the help.
int answer(char** argv, const ProgramHelp& program) {
  platform::prepare_process();
  const std::string_view argument = argv[1];
  std::string text;
  try {
    if (argument == "--version") {
      text = std::string(program.name) + " " LISTGATE_VERSION "\n";
    } else {
      text = std::string(program.help) + configuration_line(argv[0], program);
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Couldn't go on: out of memory\n");
    return kExitTemporaryFailure;
  }
  platform::File output = platform::File::standard_output();
  // The close is checked too, since an output error may show no earlier than that; status 0 then
  // means that both steps succeeded.
  if (!output.write_all(text.data(), text.size()) || !output.close()) {
    std::fprintf(stderr, "Couldn't write standard output: %s\n",
                 platform::last_error_text().c_str());
    return kExitTemporaryFailure;
  }
  return 0;
}

bool asks_help_or_version(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view argument = argv[1];
  return argument == "--help" || argument == "--version";
}

// `word` as one word of a shell command line, in single quotes where it
// needs them.
std::string shell_quoted(std::string_view word) {
  // An empty word needs quotes as well, or the shell would drop the argument and shift those after
  // it.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-./=:@%+,") == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::optional<int> answer_help_or_version(int argc, char** argv, std::string_view name,
                                          std::string_view help) {
  if (!asks_help_or_version(argc, argv)) return std::nullopt;
  try {
    if (!platform::real_path(argv[1]).empty()) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the run then reports what it cannot do
  }
  return answer(argv, {.name = name, .help = help});
}

std::optional<int> answer_help_or_version(int argc, char** argv, const ProgramHelp& program) {
  if (!asks_help_or_version(argc, argv)) return std::nullopt;
  return answer(argv, program);
}

std::optional<int> refuse_root_in_another_users_directory(int argc, char** argv,
                                                          const char* directory) {
  try {
    std::string owner = platform::other_owner_when_root(directory);
    if (owner.empty()) return std::nullopt;
    // Words are quoted twice: here each for the shell that su starts, and below the whole command
    // for the shell where the line is pasted. So ./run with the argument "a b" is first ./run 'a
    // b', then './run '\''a b'\'''.
    std::string command = shell_quoted(argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; ++i) command.append(" ").append(shell_quoted(argv[i]));
    std::string real = platform::real_path(directory);
    std::fprintf(stderr, "Couldn't run as root in %s, which belongs to %s (what the run made "
                 "there would be root's): run it as %s: su %s -s /bin/sh -c %s\n",
                 real.empty() ? directory : real.c_str(), owner.c_str(), owner.c_str(),
                 owner.c_str(), shell_quoted(command).c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Couldn't go on: out of memory\n");
  }
  // Also reached when memory runs out, so a check that could not be completed stops the run rather
  // than letting it go on as root.
  return kExitTemporaryFailure;
}
