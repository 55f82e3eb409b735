// A program asked for its help or version by hand, before any run, and a
// gateway started by hand where it would leave files its users cannot use.
#pragma once

#include <optional>
#include <string_view>

// What a program says of itself: its name, its usage and summary, and the
// name of the configuration file that it reads beside its program file
// (empty: the program's own name with ".cfg"; none for a program that reads
// none).
struct ProgramHelp {
  std::string_view name = {};
  std::string_view help = {};
  std::string_view configuration = {};
  bool reads_configuration = true;
};

// When "--help" or "--version" is the only argument and no file of that
// name can be found from the current directory, writes to standard output
// `help` followed by the configuration that the program reads, or "NAME
// VERSION", and gives the exit status: 0, or kExitTemporaryFailure with a
// line on standard error when standard output cannot be written. Nothing
// otherwise: a file called "--help" is a message like any other.
std::optional<int> answer_help_or_version(int argc, char** argv, std::string_view name,
                                          std::string_view help);

// The same for a program whose arguments are options, never a file:
// "--help" or "--version" as the only argument is always the question.
std::optional<int> answer_help_or_version(int argc, char** argv, const ProgramHelp& program);

// A gateway run as root in its directory (`directory`), that belongs to
// another user, would leave its journal, spool and filed messages to root,
// which every later run as that user then fails on. There it gives
// kExitTemporaryFailure with one line that shows the run as the directory's
// owner; nothing otherwise.
std::optional<int> refuse_root_in_another_users_directory(int argc, char** argv,
                                                          const char* directory = ".");
