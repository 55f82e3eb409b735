// The journal as another hand may leave it: a FIFO, a link, a folder, a
// device, a torn line or garbage at a day's name, and a disk that fills.
// Each program that opens the journal ends in bounded time with a line that
// says what stands there, nothing written through a link, nothing handed
// off that cannot be journaled, and nothing handed off twice for certain.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kGroupConfig = "List local.gardening gardening@lists.example.org\n" + kTestGateway;
const std::string kListConfig =
    "List <gardening.lists.example.org> List-Id: local.gardening\n" + kTestGateway;
const std::string kArticle = "Newsgroups: local.gardening\nMessage-ID: <new@x>\n\nbody\n";
const std::string kMail =
    "List-Id: Gardening <gardening.lists.example.org>\nMessage-ID: <new@x>\nSubject: s\n\nbody\n";

// "YYYYMMDD" of `days` days before today, in UTC.
std::string day_name(int days = 0) {
  std::time_t time = std::time(nullptr) - days * 24 * 60 * 60;
  struct tm utc {};
  ::gmtime_r(&time, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &utc);
  return text;
}

// A line as a gateway writes it, for `id`, at a time of today.
std::string line_for(const std::string& id) {
  std::time_t now = std::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string("time=") + time + " outcome=mailed message-id=" + id +
         " size=10 newsgroup=local.gardening handoff=exited-0 status=0\n";
}

enum class Program { kGrp2lst, kLst2grp, kStatus, kStatusCheck };

class JournalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.install(GRP2LST_PATH, "grp2lst");
    sandbox_.install(LST2GRP_PATH, "lst2grp");
    listgate_ = sandbox_.install(LISTGATE_PATH, "listgate");
    write_file(sandbox_.bin() / "grp2lst.cfg", kGroupConfig);
    write_file(sandbox_.bin() / "lst2grp.cfg", kListConfig);
    sandbox_.install_recorder({"rmail", "msg2echo"});
    fs::create_directories(folder());
    fs::create_directories(sandbox_.root() / "other");
    write_file(victim(), "another's file\n");
  }

  fs::path folder() const { return sandbox_.work() / "journal"; }
  fs::path victim() const { return sandbox_.root() / "victim"; }

  // Makes what `planted` names at the day file `name`.
  void plant(const std::string& planted, const std::string& name) const {
    fs::path at = folder() / name;
    if (planted == "FIFO") {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else if (planted == "link to a file") {
      fs::create_symlink(victim(), at);
    } else if (planted == "link to /dev/zero") {
      fs::create_symlink("/dev/zero", at);
    } else if (planted == "directory") {
      fs::create_directory(at);
      write_file(at / "inside", "x\n");
    } else if (planted == "torn line") {
      write_file(at, line_for("<old@x>") + "time=2026-12-24T10:00:01Z outcome=mailed mess");
    } else if (planted == "garbage") {
      // NULs as a crash leaves them, control bytes, a line longer than any
      // that a gateway writes, and no line end at the end.
      write_file(at, std::string("\0\0\0\x1b[2J no words\n", 18) + std::string(3 << 20, 'x') +
                         "\n=== outcome= message-id=\n" + line_for("<old@x>") + "\xff\xfe");
    }
  }

  RunResult run(Program program, RunOptions options = {}) const {
    switch (program) {
      case Program::kGrp2lst:
        options.standard_input = kArticle;
        return sandbox_.run(sandbox_.bin() / "grp2lst", options);
      case Program::kLst2grp:
        options.standard_input = kMail;
        return sandbox_.run(sandbox_.bin() / "lst2grp", options);
      case Program::kStatus:
      case Program::kStatusCheck:
        options.arguments = {"status", "--lst2grp", sandbox_.work().string(), "--grp2lst",
                             (sandbox_.root() / "other").string()};
        if (program == Program::kStatusCheck) options.arguments.push_back("--check");
        options.standard_output_file = sandbox_.root() / "output";
        return sandbox_.run(listgate_, options);
    }
    return {};
  }

  std::string output() const { return read_file(sandbox_.root() / "output"); }

  Sandbox sandbox_;
  fs::path listgate_;
};

// Every program that opens the journal, with each thing planted at today's
// day or a past one: what it says, its status, what it handed off and what
// the day holds after it.
TEST_F(JournalFiles, WhatStandsAtADaysNameIsToldNeverWaitedForOrWrittenThrough) {
  const std::vector<std::string> refused = {"FIFO", "link to a file", "link to /dev/zero",
                                            "directory"};
  auto what = [](const std::string& planted) -> std::string {
    if (planted == "FIFO") return "it is a FIFO, not a regular file";
    if (planted == "directory") return "it is a directory, not a regular file";
    return "it is a symbolic link, which is not followed";
  };
  for (Program program :
       {Program::kGrp2lst, Program::kLst2grp, Program::kStatus, Program::kStatusCheck}) {
    for (bool today : {true, false}) {
      for (std::string planted : {"FIFO", "link to a file", "link to /dev/zero",
                                         "directory", "torn line", "garbage"}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(program)) + (today ? " today " : " past ") +
                     planted);
        fs::remove_all(folder());
        fs::create_directories(folder());
        const std::string name = day_name(today ? 0 : 1);
        plant(planted, name);
        std::string before = fs::is_regular_file(folder() / name) && !fs::is_symlink(folder() / name)
                                 ? read_file(folder() / name)
                                 : "";
        RunResult result = run(program);
        std::size_t handed_off = sandbox_.take_hand_off().commands.size();
        bool is_refused = std::find(refused.begin(), refused.end(), planted) != refused.end();
        std::string path = (folder() / name).string();
        if (program == Program::kStatus || program == Program::kStatusCheck) {
          bool check = program == Program::kStatusCheck;
          if (is_refused) {
            std::string line = "Couldn't read journal '" + path + "': " + what(planted);
            EXPECT_EQ(result.status, check ? 3 : 2);
            EXPECT_EQ(check ? output() : result.error_output,
                      "LISTGATE UNKNOWN - "s.substr(0, check ? 19 : 0) + line + "\n");
          } else {
            // The line of today that each holds is found.
            EXPECT_EQ(result.status, 0) << result.error_output << output();
            EXPECT_EQ(result.error_output, "");
          }
        } else {
          bool lst2grp = program == Program::kLst2grp;
          // lst2grp never reads its past days; grp2lst does, for what it
          // mailed already.
          if (is_refused && (today || !lst2grp)) {
            std::string line = (today ? "Couldn't open journal 'journal/" + name + "': "
                                      : "Couldn't read journal 'journal/" + name + "': ") +
                               what(planted) + "; the message is kept\n";
            EXPECT_EQ(result.status, 75);
            EXPECT_EQ(result.error_output, line);
            EXPECT_EQ(handed_off, 0u);
          } else {
            EXPECT_EQ(result.status, 0) << result.error_output;
            EXPECT_EQ(handed_off, 1u);
            std::string day = read_file(folder() / day_name());
            std::size_t ours = day.rfind("outcome=");
            ASSERT_NE(ours, std::string::npos) << day;
            if (today && !is_refused) {
              // What stood there stays, ended where it was torn; the line
              // stands on one of its own.
              std::string ended = before.ends_with('\n') ? before : before + "\n";
              EXPECT_TRUE(day.starts_with(ended + "time=")) << day.substr(0, 100);
            }
            EXPECT_TRUE(day.ends_with(" status=0\n"));
          }
        }
        EXPECT_EQ(read_file(victim()), "another's file\n");
        if (planted == "directory") {
          EXPECT_EQ(read_file(folder() / name / "inside"), "x\n");
        }
      }
    }
  }
}

// A line that a crash cut short, and the next run's line: listgate status
// finds both, and grp2lst the one it mailed.
TEST_F(JournalFiles, ATornLineIsEndedAndBothLinesAreFound) {
  std::string torn = line_for("<torn@x>");
  write_file(folder() / day_name(), torn.substr(0, torn.find(" size=")));
  EXPECT_EQ(run(Program::kGrp2lst).status, 0);
  ASSERT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
  std::vector<std::string> lines = journal_lines(folder());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" message-id=<torn@x>")) << lines[0];
  EXPECT_NE(lines[1].find(" outcome=mailed message-id=<new@x> "), std::string::npos) << lines[1];
  for (const char* id : {"<torn@x>", "<new@x>"}) {
    RunResult found = sandbox_.run(
        LISTGATE_PATH, {.arguments = {"status", id, "--grp2lst", sandbox_.work().string(),
                                      "--lst2grp", (sandbox_.root() / "other").string()},
                        .standard_output_file = sandbox_.root() / "output"});
    EXPECT_EQ(found.status, 0) << id << found.error_output;
    EXPECT_TRUE(output().starts_with("grp2lst ")) << output();
  }
  EXPECT_EQ(run(Program::kGrp2lst).status, 0);
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());  // mailed already
}

// lst2grp's runs keep no store (the news server's history refuses a repeated
// post): listgate status brings it up to the day files before it answers,
// and where it cannot open it to write, answers from the day files. A
// message is found once each after the runs: with no store yet, with a store
// behind the days, and with a folder planted at the store's name; a day
// whose file is gone is found no more.
TEST_F(JournalFiles, StatusBringsLst2grpsStoreUpToTheDaysOrReadsThemInstead) {
  const fs::path store = folder() / "store.mdb";
  auto post = [&](const std::string& id) {
    RunOptions options;
    options.standard_input =
        "List-Id: Gardening <gardening.lists.example.org>\nMessage-ID: " + id + "\n\nbody\n";
    return sandbox_.run(sandbox_.bin() / "lst2grp", options).status;
  };
  auto said = [&](const std::string& id) {
    RunResult result = sandbox_.run(
        listgate_, {.arguments = {"status", id, "--lst2grp", sandbox_.work().string(),
                                  "--grp2lst", (sandbox_.root() / "other").string()},
                    .standard_output_file = sandbox_.root() / "output"});
    return std::to_string(result.status) + " " + output() + result.error_output;
  };
  auto posted_once = [](const std::string& text) {
    return text.starts_with("0 lst2grp ") && text.find(" posted ") != std::string::npos &&
           text.find('\n') == text.size() - 1;
  };
  std::string old = line_for("<old@x>");
  old.replace(old.find("mailed"), 6, "posted");
  write_file(folder() / day_name(2), old);

  ASSERT_EQ(post("<first@x>"), 0);
  EXPECT_FALSE(fs::exists(store));
  for (const char* id : {"<first@x>", "<old@x>"}) EXPECT_TRUE(posted_once(said(id))) << said(id);
  EXPECT_TRUE(fs::is_regular_file(store));

  ASSERT_EQ(post("<second@x>"), 0);
  for (const char* id : {"<second@x>", "<first@x>"}) EXPECT_TRUE(posted_once(said(id))) << said(id);
  fs::remove(folder() / day_name(2));
  EXPECT_EQ(said("<old@x>"), "1 <old@x>: in no journal\n");

  fs::remove(store);
  fs::remove(folder() / "store.mdb-lock");
  fs::create_directory(store);
  ASSERT_EQ(post("<third@x>"), 0);
  for (const char* id : {"<third@x>", "<first@x>"}) EXPECT_TRUE(posted_once(said(id))) << said(id);
  EXPECT_TRUE(fs::is_directory(store));
  EXPECT_EQ(said("<old@x>"), "1 <old@x>: in no journal\n");
}

// A grp2lst run killed between its journal line and its store record
// leaves the store behind the day file until the next run: listgate status
// brings it up to the day first, so that the line is found (once) all the
// same, and where it cannot write the store, reads the day instead.
TEST_F(JournalFiles, StatusFindsALineOfGrp2lstsThatItsStoreIsBehind) {
  auto said = [&](const std::string& id) {
    RunResult result = sandbox_.run(
        listgate_, {.arguments = {"status", id, "--grp2lst", sandbox_.work().string(),
                                  "--lst2grp", (sandbox_.root() / "other").string()},
                    .standard_output_file = sandbox_.root() / "output"});
    return std::to_string(result.status) + " " + output() + result.error_output;
  };
  auto mailed_once = [](const std::string& text) {
    return text.starts_with("0 grp2lst ") && text.find(" mailed ") != std::string::npos &&
           text.find('\n') == text.size() - 1;
  };
  ASSERT_EQ(run(Program::kGrp2lst).status, 0);
  ASSERT_TRUE(fs::is_regular_file(folder() / "store.mdb"));
  // The line of a run that was killed before it wrote its record.
  std::ofstream(folder() / day_name(), std::ios::app) << line_for("<killed@x>");
  EXPECT_TRUE(mailed_once(said("<killed@x>"))) << said("<killed@x>");
  EXPECT_TRUE(mailed_once(said("<new@x>"))) << said("<new@x>");
  // A store that cannot be opened to write: the day answers.
  std::ofstream(folder() / day_name(), std::ios::app) << line_for("<unrecorded@x>");
  fs::rename(folder() / "store.mdb", sandbox_.root() / "store.mdb");
  fs::remove(folder() / "store.mdb-lock");
  fs::create_directory(folder() / "store.mdb");
  EXPECT_TRUE(mailed_once(said("<unrecorded@x>"))) << said("<unrecorded@x>");
}

// A journal that status cannot read is one line and 2, or UNKNOWN and 3,
// never "nothing": a gateway directory that is not there, and journals that
// the user may not read.
TEST_F(JournalFiles, AJournalThatCannotBeReadIsNeverNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<unsigned> user;
    std::string line;
  };
  const std::string missing = (sandbox_.root() / "nonexistent").string();
  const std::string other = (sandbox_.root() / "other").string();
  write_file(folder() / day_name(), line_for("<old@x>"));
  std::vector<Case> cases = {
      {{"--lst2grp", missing, "--grp2lst", other}, std::nullopt,
       "Couldn't read journal folder '" + missing + "/journal': No such file or directory"},
  };
  if (::geteuid() == 0) {
    fs::permissions(sandbox_.root(), fs::perms(0711));
    fs::permissions(sandbox_.bin(), fs::perms(0755));
    fs::permissions(listgate_, fs::perms(0755));
    fs::permissions(sandbox_.work(), fs::perms(0700));
    fs::permissions(other, fs::perms(0755));
    cases.push_back({{"--lst2grp", sandbox_.work().string(), "--grp2lst", other}, 65534,
                     "Couldn't read journal folder '" + sandbox_.work().string() +
                         "/journal': Permission denied"});
  }
  for (const Case& test : cases) {
    for (bool check : {false, true}) {
      std::vector<std::string> arguments = {"status"};
      arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
      if (check) arguments.push_back("--check");
      fs::path out = sandbox_.root() / "other" / "output";
      RunResult result = sandbox_.run(
          LISTGATE_PATH, {.arguments = arguments, .standard_output_file = out, .user = test.user});
      SCOPED_TRACE(arguments[2] + (check ? " --check" : ""));
      EXPECT_EQ(result.status, check ? 3 : 2);
      EXPECT_EQ(check ? read_file(out) : result.error_output,
                "LISTGATE UNKNOWN - "s.substr(0, check ? 19 : 0) + test.line + "\n");
    }
  }
}


// Whether strace can trace a program here, or why not.
std::optional<std::string> tracing_unavailable() {
  if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) return "the programs run under a wrapper";
#ifdef __SANITIZE_ADDRESS__
  return "LeakSanitizer does not run under ptrace: the optimised build's programs are traced";
#else
  if (std::system("strace -o /dev/null -qq true > /dev/null 2>&1") != 0) {
    return "strace cannot trace a program here (not installed, or ptrace refused)";
  }
  return std::nullopt;
#endif
}

// The number that ends a traced call's line ("... = 4"), or -1.
int call_result(const std::string& line) {
  std::size_t equals = line.rfind(" = ");
  if (equals == std::string::npos) return -1;
  return std::atoi(line.c_str() + equals + 3);
}

// grp2lst's record in the store, which keeps an article from being mailed
// twice, reaches storage before the run ends, after the day file's line,
// which is written and closed, not synced. lst2grp, for which a news
// server's history stops a repeat, keeps no store: its run opens none, and
// its line too is left to the system. The folder, where
// the day's file is new, is synced once the file is made, for both.
// What a crash keeps is only what was synced, so the system calls are what
// shows it.
TEST_F(JournalFiles, ARecordThatStopsARepeatIsSyncedBeforeTheRunEnds) {
  if (std::optional<std::string> reason = tracing_unavailable()) GTEST_SKIP() << *reason;
  const fs::path trace = sandbox_.root() / "trace";
  const std::string day = "\"journal/" + day_name() + "\"";
  const std::string store = "\"journal/store.mdb\"";
  for (auto [program, record_synced] : {std::pair{"grp2lst", true}, std::pair{"lst2grp", false}}) {
    for (bool new_day : {true, false}) {
      SCOPED_TRACE(std::string(program) + (new_day ? ", a new day" : ", a day begun"));
      fs::remove_all(folder());
      if (!new_day) {
        fs::create_directories(folder());
        write_file(folder() / day_name(), line_for("<old@x>"));
      }
      RunResult result = sandbox_.run(
          "/usr/bin/strace",
          {.arguments = {"-o", trace.string(), "-qq", "-e",
                         "trace=openat,write,pwrite64,fdatasync,fsync,close",
                         (sandbox_.bin() / program).string()},
           .standard_input = record_synced ? kArticle : kMail});
      ASSERT_EQ(result.status, 0) << result.error_output;
      ASSERT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
      std::vector<std::string> calls;
      std::istringstream lines(read_file(trace));
      for (std::string line; std::getline(lines, line);) calls.push_back(line);
      // The day file's descriptor, the store's (its pages, and its meta
      // page written through O_DSYNC), and the folder's where it is synced.
      int file = -1, pages = -1, meta = -1;
      std::size_t opened = 0, written = 0, synced = 0, closed = 0, folder_synced = 0;
      std::size_t pages_synced = 0, meta_written = 0;
      int folder_descriptor = -1;
      bool store_named = false;  // by any call, its lock file's too
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        int result_of = call_result(call);
        store_named = store_named || call.find("store.mdb") != std::string::npos;
        if (call.starts_with("openat(AT_FDCWD, " + day + ", O_RDWR") && result_of >= 0) {
          file = result_of;
          opened = i;
        } else if (call.starts_with("openat(AT_FDCWD, " + store + ", O_RDWR")) {
          pages = result_of;
        } else if (call.starts_with("openat(AT_FDCWD, " + store + ", O_WRONLY|O_DSYNC")) {
          meta = result_of;
        } else if (call.starts_with("openat(AT_FDCWD, \"journal\", O_RDONLY|O_CLOEXEC|O_DIRECTORY")) {
          folder_descriptor = result_of;
        } else if (file >= 0 && call.starts_with("write(" + std::to_string(file) + ", \"time=")) {
          written = i;
        } else if (file >= 0 && call.starts_with("fdatasync(" + std::to_string(file) + ")") &&
                   result_of == 0 && written > 0) {
          synced = i;
        } else if (pages >= 0 && call.starts_with("fdatasync(" + std::to_string(pages) + ")") &&
                   result_of == 0 && written > 0) {
          pages_synced = i;
        } else if (meta >= 0 && call.starts_with("pwrite64(" + std::to_string(meta) + ",") &&
                   written > 0) {
          meta_written = i;
        } else if (file >= 0 && call.starts_with("close(" + std::to_string(file) + ")") &&
                   written > 0 && closed == 0) {
          closed = i;
        } else if (opened > 0 && folder_descriptor >= 0 &&
                   call.starts_with("fsync(" + std::to_string(folder_descriptor) + ")") &&
                   result_of == 0) {
          folder_synced = i;
        }
      }
      ASSERT_GT(opened, 0u) << read_file(trace);
      EXPECT_GT(written, opened) << read_file(trace);
      EXPECT_GT(closed, written) << read_file(trace);
      // The text line is the administrator's log; the store's record, after
      // it, is what stops a repeat: its pages, then the page that makes
      // them the store's, reach storage before the run ends.
      EXPECT_EQ(synced, 0u) << read_file(trace);
      if (record_synced) {
        EXPECT_GT(pages_synced, written) << read_file(trace);
        EXPECT_GT(meta_written, pages_synced) << read_file(trace);
      } else {
        EXPECT_FALSE(store_named) << read_file(trace);
      }
      if (new_day) {
        EXPECT_GT(folder_synced, opened) << read_file(trace);
      } else {
        EXPECT_EQ(folder_synced, 0u) << read_file(trace);
      }
    }
  }
}

// The disk fills around a hand-off. Filled before it: the line's room cannot
// be had, and the message is kept, nothing handed off. Filled while the
// hand-off runs: the line goes into the room taken before it. The file size
// limit lowered while it runs, so that the line cannot be written: the
// message was handed off, and the run says so (0), with the failure on
// standard error and in the log line, so that no mail server runs it again.
class FullDisk : public JournalFiles {
 protected:
  void SetUp() override {
    if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) {
      GTEST_SKIP() << "the stand-in finds grp2lst by its program file, which a wrapper hides";
    }
    if (std::optional<std::string> reason = mount_namespace_unavailable()) GTEST_SKIP() << *reason;
    JournalFiles::SetUp();
    write_file(sandbox_.bin() / "grp2lst.cfg", kGroupConfig + "Log syslog\n");
    recorder_ = read_file(sandbox_.bin() / "rmail");
    logger_path_ = sandbox_.root() / "log.socket";
    logger_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(logger_, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(logger_path_.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, logger_path_.c_str());
    ASSERT_EQ(::bind(logger_, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    if (logger_ >= 0) ::close(logger_);
  }
  // The run's log line, without the logger's head.
  std::string log_line() const {
    char datagram[4096];
    ssize_t count = ::recv(logger_, datagram, sizeof datagram, MSG_DONTWAIT);
    if (count < 0) return "(none)";
    std::string line(datagram, static_cast<std::size_t>(count));
    return line.substr(std::min(line.size(), line.find("]: ") + 3));
  }
  // The stand-in for rmail does `before` first, then records the hand-off.
  void hand_off_does(const std::string& before) const {
    write_script(sandbox_.bin() / "rmail", before + "\n" + recorder_.substr(recorder_.find('\n') + 1));
  }

  std::string recorder_;
  fs::path logger_path_;
  int logger_ = -1;
};

TEST_F(FullDisk, NothingIsHandedOffThatCannotBeJournaledNorRunAgainForCertain) {
  const std::string day = "journal/" + day_name();
  // What stands on the small disk goes to io/, where the test sees it.
  write_script(sandbox_.bin() / "on-small-disk",
               "[ -z \"$FILL_FIRST\" ] || head -c 1048576 /dev/zero > journal/filler 2> /dev/null\n"
               "'" + (sandbox_.bin() / "grp2lst").string() + "'; status=$?\n"
               "cat journal/2* > '" + (sandbox_.root() / "io" / "journal").string() + "'\n"
               "exit $status\n");
  // grp2lst, up the chain of processes from the hand-off's.
  const std::string lower_limit =
      "p=$PPID\n"
      "while [ \"$p\" -gt 1 ]; do\n"
      "  case $(readlink /proc/$p/exe) in */grp2lst) prlimit --pid $p --fsize=$LIMIT; break;; esac\n"
      "  p=$(cut -d ' ' -f 4 /proc/$p/stat)\n"
      "done";
  struct Case {
    std::string name;
    std::string hand_off;  // what the stand-in does before it records
    RunOptions options;
    int status;
    std::size_t handed_off;
    std::string error_output;
    bool journaled;  // the run's line is in the journal
  };
  const std::pair<fs::path, std::size_t> small_disk{sandbox_.work() / "journal", 64 * 1024};
  const std::string lines(64 * 1024, 'x');
  const Case cases[] = {
      {"the disk full before the run", "",
       {.small_filesystem = small_disk, .environment = {{"FILL_FIRST", "1"}}}, 75, 0,
       "Couldn't make room in journal '" + day + "': No space left on device; the message is kept\n",
       false},
      // The line goes into its room; the store, which has none, is told, and
      // the next run reads the line into it before it hands anything off.
      {"the disk filled by the hand-off", "head -c 1048576 /dev/zero > journal/filler 2> /dev/null",
       {.small_filesystem = small_disk}, 0, 1,
       "Couldn't write store 'journal/store.mdb': No space left on device; the message was "
       "handed on all the same\n",
       true},
      {"the file size limit below the journal's size", "",
       {.file_size_limit = 16 * 1024}, 75, 0,
       "Couldn't make room in journal '" + day + "': File too large; the message is kept\n", false},
      {"the file size limit lowered by the hand-off", lower_limit,
       {.environment = {{"LIMIT", std::to_string(lines.size() + 1)}}}, 0, 1,
       "Couldn't write journal '" + day +
           "': File too large; the message was handed on all the same\n",
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(folder());
    fs::remove(sandbox_.root() / "io" / "journal");
    fs::create_directories(folder());
    bool small = test.options.small_filesystem.has_value();
    if (!small) write_file(folder() / day_name(), lines + "\n");
    hand_off_does(test.hand_off);
    RunOptions options = test.options;
    options.standard_input = kArticle;
    options.system_log = logger_path_;
    fs::path program = small ? sandbox_.bin() / "on-small-disk" : sandbox_.bin() / "grp2lst";
    RunResult result = sandbox_.run(program, options);
    EXPECT_EQ(result.status, test.status) << result.error_output;
    EXPECT_EQ(result.error_output, test.error_output);
    EXPECT_EQ(sandbox_.take_hand_off().commands.size(), test.handed_off);
    std::string journal =
        small ? read_file(sandbox_.root() / "io" / "journal") : read_file(folder() / day_name());
    EXPECT_EQ(journal.find(" outcome=mailed message-id=<new@x> ") != std::string::npos,
              test.journaled)
        << journal.substr(journal.size() > 200 ? journal.size() - 200 : 0);
    if (!small) {
      EXPECT_TRUE(journal.starts_with(lines + "\n"));
    }
    // The log line tells the failure, if any, as standard error does.
    std::string logged = log_line();
    EXPECT_NE(logged.find(" status=" + std::to_string(test.status)), std::string::npos) << logged;
    if (!test.error_output.empty()) {
      EXPECT_TRUE(logged.ends_with(" error=" + test.error_output.substr(0, test.error_output.size() - 1)))
          << logged;
    }
  }
}

}  // namespace
