#include "frame/config_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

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

// A configuration that an installation links to and the administrator has
// not written yet: the line names the file to write, and the sample to start
// from where the installation has one.
TEST(ConfigPath, AMissingConfigurationNamesTheFileToWriteAndItsSample) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/config-path-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path programs = root / "usr/libexec/listgate";
  const fs::path samples = root / "usr/share/doc/listgate/examples";
  fs::create_directories(programs);
  fs::create_directories(samples);
  fs::create_directories(root / "etc/listgate");
  const std::string link = (programs / "lst2grp.cfg").string();
  const std::string target = (root / "etc/listgate/lst2grp.cfg").string();
  fs::create_symlink(target, link);
  const std::string missing = "No such file or directory";
  const std::string through_link = "Couldn't read configuration file '" + target +
                                   "' (named by the link " + link + "): " + missing;

  EXPECT_EQ(unreadable_configuration_line(link, missing), through_link);
  std::ofstream(samples / "lst2grp.cfg") << "; a sample\n";
  EXPECT_EQ(unreadable_configuration_line(link, missing),
            through_link + "; create it from the sample " + (samples / "lst2grp.cfg").string());

  // Beside a program outside an installation, and a file that is there but
  // cannot be read: the path as the program reads it.
  const std::string plain = (root / "lst2grp.cfg").string();
  EXPECT_EQ(unreadable_configuration_line(plain, missing),
            "Couldn't read configuration file '" + plain + "': " + missing);
  std::ofstream(target) << "List a To: b.c\n";
  EXPECT_EQ(unreadable_configuration_line(link, "Permission denied"),
            "Couldn't read configuration file '" + link + "': Permission denied");
  fs::remove_all(root);
}
