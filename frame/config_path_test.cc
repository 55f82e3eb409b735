/*
 * Checks derive_config_path() against a table of program paths and with a very long one, comparing
 * text without touching any file.
 */
#include "frame/config_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigPath, ReplacesTheExtensionOfTheProgramFile) {
  // A dot in a directory's name is no extension, but a file name's leading dot is, so
  // "/srv/.hidden" keeps just "/srv/".
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\MAIL\\LST2GRP.EXE", "C:\\MAIL\\LST2GRP.cfg"},
      {"C:\\MAIL\\LST2GRP", "C:\\MAIL\\LST2GRP.cfg"},
      {"C:\\MAIL.D\\LST2GRP", "C:\\MAIL.D\\LST2GRP.cfg"},
      {"A.B.EXE", "A.B.cfg"},
      {"", ".cfg"},
      {"/usr/local/libexec/lst2grp", "/usr/local/libexec/lst2grp.cfg"},
      {"/opt/gate.d/bin/grp2lst.bin", "/opt/gate.d/bin/grp2lst.cfg"},
      {"/srv/mixed\\sep/prog.x", "/srv/mixed\\sep/prog.cfg"},
      {"/srv/.hidden", "/srv/.cfg"},
      {"/srv/dir/", "/srv/dir/.cfg"},
      {"C:", "C:.cfg"},
      {"relative/prog", "relative/prog.cfg"},
  };
  for (const auto& [program, config] : cases) {
    EXPECT_EQ(derive_config_path(program), config) << program;
  }
}

TEST(ConfigPath, NothingIsCut) {
  std::string directory = "/" + std::string(300, 'd') + "/";
  // Longer than the 255 bytes that common file systems allow a name.
  std::string name = std::string(300, 'n');
  EXPECT_EQ(derive_config_path(directory + name + ".exe"), directory + name + ".cfg");
}

}  // namespace
