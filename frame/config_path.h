// Where a gateway finds its configuration: beside the program file, under the
// program's name with its extension replaced by "cfg".
#pragma once

#include <string>
#include <string_view>

// The configuration path without its ".cfg": `program_path` split into
// drive ("X:"), directory (up to and including the last "/" or "\"), base
// name and extension (from the last dot of the file name), less the
// extension. It is a prefix of `program_path`.
std::string_view config_path_stem(std::string_view program_path);

// The stem and ".cfg". Nothing is cut: a path too long for the system fails
// when it is opened.
std::string derive_config_path(std::string_view program_path);

// The file `file_name` in the directory of `program_path`.
std::string config_path_beside(std::string_view program_path, std::string_view file_name);

// The line that says that the configuration at `config_path` cannot be read
// for `reason`. Where the file is missing, it names the file to create (the
// target of the link that an installation puts there) and the sample to
// start from, when one is installed.
std::string unreadable_configuration_line(const std::string& config_path, std::string_view reason);
