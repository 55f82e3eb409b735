// A gateway asked for its help or version by hand, before any run.
#pragma once

#include <optional>
#include <string_view>

// When "--help" or "--version" is the only argument and no file of that
// name can be found from the current directory, writes to standard output
// `help` followed by the configuration that the program reads, or "NAME
// VERSION", and gives the exit status: 0, or kExitTemporaryFailure with a
// line on standard error when standard output cannot be written. Nothing
// otherwise: a file called "--help" is a message like any other.
std::optional<int> answer_help_or_version(int argc, char** argv, std::string_view name,
                                          std::string_view help);
