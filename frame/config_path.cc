/*
 * Derives the configuration path by cutting the program file's extension and appending ".cfg"; the
 * stem is a view into the caller's text, which must outlive it.
 */
#include "frame/config_path.h"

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
