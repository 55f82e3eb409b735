#include "frame/config_path.h"

#include "platform/platform.h"

// A drive ("X:") and "\" are taken as they are on the systems that split a
// path so, beside "/": the rule is one wherever the gateways are built, so
// that which file a program reads never depends on the host it was built
// for. On a POSIX system neither is more than a byte of a name.
std::string_view config_path_stem(std::string_view program_path) {
  std::string_view rest = program_path;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  std::size_t last_separator = rest.find_last_of("/\\");
  std::size_t name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  std::string_view file_name = rest.substr(name_start);
  std::size_t extension = file_name.rfind('.');
  if (extension == std::string_view::npos) return program_path;
  // "A.B.EXE" has 7 bytes and its last dot at 3, so 4 go.
  return program_path.substr(0, program_path.size() - (file_name.size() - extension));
}

std::string derive_config_path(std::string_view program_path) {
  std::string_view stem = config_path_stem(program_path);
  std::string path;
  path.reserve(stem.size() + 4);
  path.append(stem).append(".cfg");
  return path;
}

std::string config_path_beside(std::string_view program_path, std::string_view file_name) {
  std::size_t slash = program_path.find_last_of('/');
  std::string path(slash == std::string_view::npos ? std::string_view() : program_path.substr(0, slash + 1));
  return path.append(file_name);
}

namespace {

// The sample of the configuration at `config_path` that an installation
// put under its prefix, found from the directory of the gateways, where the
// link to the configuration lies; empty where there is none (a build tree).
std::string installed_sample(std::string_view config_path) {
  std::size_t slash = config_path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view directory = config_path.substr(0, slash + 1);
  constexpr std::string_view kProgramDirectory = "/" LISTGATE_PROGRAM_DIR "/";
  if (!directory.ends_with(kProgramDirectory)) return std::string();
  std::string sample(directory.substr(0, directory.size() - kProgramDirectory.size()));
  sample.append("/" LISTGATE_DOC_DIR "/examples/").append(config_path.substr(slash + 1));
  return platform::real_path(sample).empty() ? std::string() : sample;
}

}  // namespace

std::string unreadable_configuration_line(const std::string& config_path, std::string_view reason) {
  std::string line = "Couldn't read configuration file '";
  if (!platform::real_path(config_path).empty()) {
    return line.append(config_path).append("': ").append(reason);
  }
  // Missing: the file to write is the one that the link names.
  std::string target = platform::link_target(config_path);
  if (!target.empty() && target.front() != '/' && config_path.find('/') != std::string::npos) {
    target.insert(0, config_path.substr(0, config_path.find_last_of('/') + 1));
  }
  line.append(target.empty() ? config_path : target).append("'");
  if (!target.empty()) line.append(" (named by the link ").append(config_path).append(")");
  line.append(": ").append(reason);
  std::string sample = installed_sample(config_path);
  if (!sample.empty()) line.append("; create it from the sample ").append(sample);
  return line;
}
