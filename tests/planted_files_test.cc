// What another hand can leave at the names of the files that lst2grp,
// lst2grp-post and listgate pull open beside the journal: the gathering
// folder and its entries, the marks of listgate pull and their lock, the
// password and CA files, the configuration. Each case plants one thing (a
// FIFO, a symbolic link, a folder, a device, garbage) and checks, within the
// harness's bounded wait, the run's exit status and line, what was handed
// off, and that nothing outside the program's own folders was written,
// made or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/scripted_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kGroup = "local.gardening";
const std::string kMessage =
    "List-Id: Gardening <gardening.lists.example.org>\n"
    "From: Ann <ann@example.org>\n"
    "Message-ID: <seeds@example.org>\n"
    "Subject: Seeds\n"
    "\n"
    "Who has seeds?\n";
// An entry's name: a key that no Message-ID here has.
const std::string kKey(64, 'a');

// kWaiter: lst2grp run as the waiter (lst2grp --post-gathered), with no message.
enum class Program { kLst2grp, kWaiter, kPost, kPull };

// Where the programs' files are, for the planting.
struct Places {
  fs::path work;      // the current directory of every run
  fs::path outside;   // a folder of someone else's, with files of its own
  fs::path config;    // the program's configuration
  fs::path mark;      // listgate pull's mark of the group
  fs::path password;  // the NewsPasswordFile
  fs::path ca;        // the NewsCAFile
};

struct Case {
  std::string name;
  Program program;
  std::string config;  // added to the program's own
  std::function<void(const Places&)> plant;
  std::function<fs::path(const Places&)> planted;  // where it stands, left as it is
  int status;
  std::string line;  // what standard error holds; empty: nothing
  bool handed_off = false;
  bool needs_root = false;  // to give a file to another user
};

void fifo(const fs::path& at) {
  fs::create_directories(at.parent_path());
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
}
void symlink(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// The outside folder as it was made: every file there, with its bytes.
std::string outside_files(const fs::path& outside) {
  std::string shown;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    shown += entry.path().lexically_relative(outside).string();
    if (entry.is_regular_file()) shown += ": " + read_file(entry.path());
    shown += "\n";
  }
  return shown;
}

class PlantedFiles : public ::testing::Test {
 protected:
  struct Run {
    RunResult result;
    int handed_off = 0;
  };

  Run run(const Case& test) {
    Sandbox sandbox;
    Places places{sandbox.work(), sandbox.root() / "outside", {}, {}, {}, {}};
    // Files and folders that a followed link would write, remove or fill.
    fs::create_directories(places.outside / "sub");
    for (const char* name : {"article", "entry", "sub/entry", kGroup.c_str()}) {
      write_file(places.outside / name, "precious\n");
    }
    const std::string before = outside_files(places.outside);
    places.password = sandbox.root() / "password";
    places.ca = sandbox.root() / "ca.pem";
    write_file(places.password, "s3cret\n");
    ::chmod(places.password.c_str(), 0600);
    fs::copy_file(certificates().certificate, places.ca);
    Run outcome;
    switch (test.program) {
      case Program::kLst2grp:
      case Program::kWaiter: {
        fs::path program = sandbox.install(LST2GRP_PATH, "lst2grp");
        sandbox.install_recorder({"msg2echo"});
        places.config = sandbox.bin() / "lst2grp.cfg";
        write_file(places.config, "List <gardening.lists.example.org> List-Id: " + kGroup + "\n" +
                                      kTestGateway + test.config);
        test.plant(places);
        outcome.result = test.program == Program::kWaiter
                             ? sandbox.run(program, {.arguments = {"--post-gathered"}})
                             : sandbox.run(program, {.standard_input = kMessage});
        EXPECT_TRUE(wait_for_gather_waiters(sandbox.work()));
        outcome.handed_off = static_cast<int>(sandbox.take_hand_off().commands.size());
        break;
      }
      case Program::kPost: {
        fs::path program = sandbox.install(LST2GRP_POST_PATH, "lst2grp-post");
        // Implicit TLS: the CA file is read before the handshake, the
        // password before the connection.
        ScriptedServer server(sandbox, "tls\nsend 200 ready\n");
        places.config = sandbox.bin() / "lst2grp.cfg";
        write_file(places.config, "NewsServer 127.0.0.1\nNewsPort " +
                                      std::to_string(server.port()) +
                                      "\nNewsTimeout 1\nNewsTLS Implicit\nNewsCAFile " +
                                      places.ca.string() + "\n" + test.config +
                                      (test.config.find("NewsUser") != std::string::npos
                                           ? "NewsPasswordFile " + places.password.string() + "\n"
                                           : ""));
        test.plant(places);
        outcome.result = sandbox.run(
            program, {.arguments = {"-r"}, .standard_input = "Newsgroups: " + kGroup + "\n" + kMessage});
        break;
      }
      case Program::kPull: {
        fs::path program = sandbox.install(LISTGATE_PATH, "listgate");
        fs::create_directories(sandbox.root() / "spool");
        write_script(sandbox.bin() / "deliver", "cat > /dev/null\n");
        ScriptedServer server(sandbox, "send 200 ready\nserve " + kGroup + " " +
                                           (sandbox.root() / "spool").string() + "\n");
        places.config = sandbox.root() / "grp2lst.cfg";
        places.mark =
            places.work / "pull" / ("127.0.0.1:" + std::to_string(server.port())) / kGroup;
        write_file(places.config, "List " + kGroup + " gardening@lists.example.org\nRMail " +
                                      (sandbox.bin() / "deliver").string() +
                                      "\nNewsServer 127.0.0.1\nNewsPort " +
                                      std::to_string(server.port()) + "\n" + kTestGateway +
                                      test.config);
        test.plant(places);
        outcome.result = sandbox.run(
            program, {.arguments = {"pull", "--once", "-c", places.config.string(), "-d",
                                    places.work.string()},
                      .standard_output_file = sandbox.root() / "progress"});
        break;
      }
    }
    EXPECT_EQ(outside_files(places.outside), before) << "written through a planted link";
    fs::path planted = test.planted(places);
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << planted << " removed";
    return outcome;
  }
};

TEST_F(PlantedFiles, NeitherHoldNorLeadTheProgramsElsewhere) {
  using P = Program;
  const std::string kLink = "it is a symbolic link, which is not followed";
  auto gather = [](const std::string& below) {
    return [below](const Places& at) { return at.work / "gather" / below; };
  };
  auto in_gather = [](const Places& at) { return at.work / "gather"; };
  auto mark = [](const Places& at) { return at.mark; };
  auto password = [](const Places& at) { return at.password; };
  auto ca = [](const Places& at) { return at.ca; };
  auto config = [](const Places& at) { return at.config; };
  const Case cases[] = {
      // The gathering folder, which every run of lst2grp reads, with Gather
      // off too.
      {"a FIFO as an entry's file", P::kLst2grp, "",
       [&](const Places& at) { fifo(gather(kKey + "/entry")(at)); }, gather(kKey + "/entry"), 0, "", true},
      {"a link to /dev/zero as an entry's file", P::kLst2grp, "",
       [&](const Places& at) { symlink("/dev/zero", gather(kKey + "/entry")(at)); },
       gather(kKey + "/entry"), 0, "", true},
      {"garbage as an entry's file", P::kLst2grp, "",
       [&](const Places& at) {
         fs::create_directories(gather(kKey)(at));
         write_file(gather(kKey + "/entry")(at), std::string(100000, '\x01') + "\nGroup: x\n");
       },
       gather(kKey + "/entry"), 0, "", true},
      {"a link to a folder as an unfinished entry", P::kLst2grp, "",
       [&](const Places& at) { symlink(at.outside, gather("evil.new")(at)); }, gather("evil.new"), 75, "Couldn't remove 'gather/evil.new': " + kLink + "; the message is kept\n"},
      {"a FIFO as an unfinished entry", P::kLst2grp, "",
       [&](const Places& at) { fifo(gather("evil.new")(at)); }, gather("evil.new"),
       75, "Couldn't remove 'gather/evil.new': it is a FIFO, not a directory; the message is kept\n"},
      {"a link to a folder as the gathering folder", P::kLst2grp, "",
       [&](const Places& at) { symlink(at.outside, in_gather(at)); }, in_gather, 75,
       "Couldn't open gathering folder 'gather': " + kLink + "; the message is kept\n"},
      {"a file as the gathering folder", P::kLst2grp, "",
       [&](const Places& at) { write_file(in_gather(at), "x\n"); }, in_gather, 75,
       "Couldn't open gathering folder 'gather': it is a regular file, not a directory; the message is kept\n"},
      // The waiter, as a run starts it, posting an article whose time has come.
      {"a link to a folder as a day of posted entries", P::kWaiter, "Gather 1\n",
       [&](const Places& at) {
         symlink(at.outside, gather("posted-20000101")(at));
         // Under the SHA-256 digest of <seeds@example.org>.
         const std::string key = "85e20e5fbf0442b179974bb48f97081daed6ca88e6c1493b428b0bbb0c8ff682";
         const std::string line = "Newsgroups: " + kGroup + "\n";
         fs::create_directories(gather(key)(at));
         write_file(gather(key + "/article")(at), line + "\nbody\n");
         write_file(gather(key + "/entry")(at),
                    "Message-ID: <seeds@example.org>\nDue: 1000\nNewsgroups-Line: 0 " +
                        std::to_string(line.size()) + "\nGroup: " + kGroup + "\n");
       },
       gather("posted-20000101"), 75,
       "Couldn't remove 'gather/posted-20000101': " + kLink},
      {"a link to a folder as the entry of the message", P::kLst2grp, "Gather 1\n",
       [&](const Places& at) {
         fs::create_directories(in_gather(at));
         // The SHA-256 digest of <seeds@example.org>.
         symlink(at.outside,
                 gather("85e20e5fbf0442b179974bb48f97081daed6ca88e6c1493b428b0bbb0c8ff682")(at));
       },
       in_gather, 75, "Couldn't make 'gather/"},

      // listgate pull's marks and their lock.
      {"a link to a file as the new mark", P::kPull, "",
       [](const Places& at) { symlink(at.outside / kGroup, at.mark.string() + ".new"); },
       [](const Places& at) { return fs::path(at.mark.string() + ".new"); }, 75,
       "Couldn't write mark '"},
      {"a FIFO as the mark", P::kPull, "", [](const Places& at) { fifo(at.mark); }, mark,
       75, "it is a FIFO, not a regular file; the group stops here"},
      {"a link to /dev/zero as the mark", P::kPull, "",
       [](const Places& at) { symlink("/dev/zero", at.mark); }, mark, 75,
       kLink + "; the group stops here"},
      {"garbage as the mark", P::kPull, "",
       [](const Places& at) {
         fs::create_directories(at.mark.parent_path());
         write_file(at.mark, std::string(1000, '7') + "\n");
       },
       mark, 75, "it holds more than 64 bytes; the group stops here"},
      {"a link to a folder as the server's marks", P::kPull, "",
       [](const Places& at) { symlink(at.outside, at.mark.parent_path()); }, mark,
       75, kLink + "; the group stops here"},
      {"a link to a folder as the marks' folder", P::kPull, "",
       [](const Places& at) { symlink(at.outside, at.work / "pull"); },
       [](const Places& at) { return at.work / "pull"; }, 75,
       "Couldn't open folder 'pull': " + kLink},
      {"a dangling link as the pull's lock", P::kPull, "",
       [](const Places& at) { symlink(at.outside / "made", at.work / "pull" / "lock"); },
       [](const Places& at) { return at.work / "pull" / "lock"; }, 75, "Couldn't lock 'pull/lock': "},

      // The password and CA files, which the administrator names.
      {"a FIFO as the password file", P::kPost, "NewsUser gate\n",
       [](const Places& at) {
         fs::remove(at.password);
         fifo(at.password);
       },
       password, 75, "it is a FIFO, not a regular file"},
      {"a folder as the password file", P::kPost, "NewsUser gate\n",
       [](const Places& at) {
         fs::remove(at.password);
         fs::create_directory(at.password);
       },
       password, 75, "it is a directory, not a regular file"},
      {"a link to /dev/zero as the password file", P::kPost, "NewsUser gate\n",
       [](const Places& at) {
         fs::remove(at.password);
         symlink("/dev/zero", at.password);
       },
       password, 75, "it is a character device, not a regular file"},
      {"a large password file", P::kPost, "NewsUser gate\n",
       [](const Places& at) { write_file(at.password, std::string(1 << 20, 'x')); },
       password, 75, "it holds more than 4096 bytes"},
      {"another user's password file", P::kPost, "NewsUser gate\n",
       [](const Places& at) { ASSERT_EQ(::chown(at.password.c_str(), 65534, 65534), 0); },
       password, 75, "belongs to another user than the one that reads it (or root)", false,
       true},
      {"a FIFO as the CA file", P::kPost, "",
       [](const Places& at) {
         fs::remove(at.ca);
         fifo(at.ca);
       },
       ca, 75, "it is a FIFO, not a regular file"},
      {"a link to /dev/zero as the CA file", P::kPost, "",
       [](const Places& at) {
         fs::remove(at.ca);
         symlink("/dev/zero", at.ca);
       },
       ca, 75, "it is a character device, not a regular file"},
      {"garbage as the CA file", P::kPost, "",
       [](const Places& at) { write_file(at.ca, std::string(5000, 'x')); }, ca, 75,
       "cannot read the certificates to trust in '"},

      // The configuration, which the administrator names (through a link too).
      {"a FIFO as the configuration", P::kLst2grp, "",
       [](const Places& at) {
         fs::remove(at.config);
         fifo(at.config);
       },
       config, 75, "Couldn't read configuration file '"},
      {"a link to /dev/zero as the configuration", P::kLst2grp, "",
       [](const Places& at) {
         fs::remove(at.config);
         symlink("/dev/zero", at.config);
       },
       config, 75, "Couldn't read configuration file '"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.needs_root && ::geteuid() != 0) continue;
    Run outcome = run(test);
    EXPECT_EQ(outcome.result.status, test.status) << outcome.result.error_output;
    if (test.line.empty()) {
      EXPECT_EQ(outcome.result.error_output, "");
    } else {
      EXPECT_NE(outcome.result.error_output.find(test.line), std::string::npos)
          << outcome.result.error_output;
      // One line.
      EXPECT_EQ(std::count(outcome.result.error_output.begin(),
                           outcome.result.error_output.end(), '\n'),
                1)
          << outcome.result.error_output;
    }
    if (test.program == Program::kLst2grp || test.program == Program::kWaiter) {
      EXPECT_EQ(outcome.handed_off, test.handed_off ? 1 : 0);
    }
  }
}

}  // namespace
