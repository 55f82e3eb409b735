/*
 * Answers a lone "--help" or "--version" with one text on standard output; in all other cases it
 * gives nothing, and the caller goes on with its run.
 */
#include "frame/usage.h"

#include <cstdio>
#include <new>
#include <string>

#include "frame/config_path.h"
#include "frame/frame.h"
#include "platform/platform.h"

std::optional<int> answer_help_or_version(int argc, char** argv, std::string_view name,
                                          std::string_view help) {
  if (argc != 2) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argument != "--help" && argument != "--version") return std::nullopt;
  platform::prepare_process();
  std::string text;
  try {
    // A path that resolves means that a file has this name, so the argument is taken as a message.
    if (!platform::real_path(argv[1]).empty()) return std::nullopt;
    if (argument == "--version") {
      // The version is joined to its neighbours as a string literal, so the macro must be one.
      text = std::string(name) + " " LISTGATE_VERSION "\n";
    } else {
      std::string config = derive_config_path(platform::program_path(argv[0]));
      bool there = !platform::real_path(config).empty();
      text = std::string(help) + "Configuration: " + config +
             (there ? "" : " (not there: every message is refused, status 75)") + "\n";
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the run then reports what it cannot do
  }
  platform::File output = platform::File::standard_output();
  // The close is checked too, since some write errors are told only then.
  if (!output.write_all(text.data(), text.size()) || !output.close()) {
    std::fprintf(stderr, "Couldn't write standard output: %s\n",
                 platform::last_error_text().c_str());
    return kExitTemporaryFailure;
  }
  return 0;
}
