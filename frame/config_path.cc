#include "frame/config_path.h"

std::string derive_config_path(std::string_view program_path) {
  std::string_view drive;
  std::string_view rest = program_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  std::size_t last_separator = rest.find_last_of("/\\");
  std::size_t name_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  // The directory ends in its separator, so the join needs to add none.
  std::string_view directory = rest.substr(0, name_start);
  std::string_view file_name = rest.substr(name_start);
  std::string_view base_name = file_name.substr(0, file_name.rfind('.'));

  std::string path;
  path.reserve(drive.size() + directory.size() + base_name.size() + 4);
  path.append(drive).append(directory).append(base_name).append(".cfg");
  return path;
}
