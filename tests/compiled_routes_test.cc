// The compiled form of lst2grp's routes as another hand may leave it beside
// the configuration: missing, stale, torn, garbage, from another text, or
// something other than a regular file at its name. A run never trusts one
// that is not what it made from the text as it stands: it routes as the text
// says, and leaves a compiled form of that text at the name where it can.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kRoutes =
    "List <garden.example.org> List-Id: local.garden\n"
    "List <birding.example.org> List-Id: local.birding\n";
const std::string kMessage = "List-Id: Garden <garden.example.org>\nSubject: s\n\nbody\n";

class CompiledRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = sandbox_.install(LST2GRP_PATH, "lst2grp");
    sandbox_.install_recorder({"msg2echo"});
    configure(kRoutes);
    EXPECT_EQ(posted_to(), "local.garden");
    ASSERT_TRUE(fs::is_regular_file(compiled_));
  }

  // Writes the text and waits until it has settled, so that a run that
  // reads it writes its compiled form.
  void configure(const std::string& routes) {
    write_file(text_, routes + kTestGateway);
    ::usleep(200'000);
  }

  // The newsgroup that a run posts kMessage to.
  std::string posted_to() {
    RunResult result = sandbox_.run(program_, {.arguments = {}, .standard_input = kMessage});
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(result.error_output, "");
    std::string article = sandbox_.take_hand_off().input;
    std::size_t start = article.find("Newsgroups: ");
    if (start == std::string::npos) return "";
    start += 12;
    return article.substr(start, article.find('\n', start) - start);
  }

  // A file that a run would take for the compiled form of the text as it
  // stands, but for its routes: each "local.garden" in it is "local.gwrong".
  std::string forged() {
    std::string forged = read_file(compiled_);
    for (std::size_t at = 0; (at = forged.find("local.garden", at)) != std::string::npos;) {
      forged.replace(at, 12, "local.gwrong");
    }
    return forged;
  }

  Sandbox sandbox_;
  fs::path program_;
  fs::path text_ = sandbox_.bin() / "lst2grp.cfg";
  fs::path compiled_ = sandbox_.bin() / "lst2grp.cfg.routes";
};

// That a forged file at the name is taken, as the other cases' outcomes
// could not show: the body of a compiled form is trusted once its header
// holds the text's identity (anyone who can write there can write the text).
TEST_F(CompiledRoutes, AFreshOneIsTaken) {
  write_file(compiled_, forged());
  EXPECT_EQ(posted_to(), "local.gwrong");
}

TEST_F(CompiledRoutes, WhatIsNotTheTextsOwnIsNeverTrusted) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string group;  // what the text routes to once planted
    bool rebuilt;       // a regular compiled form of the text stands at the name after
  };
  const fs::path elsewhere = sandbox_.root() / "elsewhere";
  const Case cases[] = {
      {"missing", [&] { fs::remove(compiled_); }, "local.garden", true},
      {"stale: the text routes elsewhere now",
       [&] { configure("List <garden.example.org> List-Id: local.moved\n"); }, "local.moved",
       true},
      {"stale: the text rewritten as it was (another inode, other times)",
       [&] {
         std::string forgery = forged();
         configure(kRoutes);
         write_file(compiled_, forgery);
       },
       "local.garden", true},
      {"torn: half of it", [&] { fs::resize_file(compiled_, fs::file_size(compiled_) / 2); },
       "local.garden", true},
      {"torn: its header alone", [&] { fs::resize_file(compiled_, 100); }, "local.garden", true},
      {"longer than it was made",
       [&] { write_file(compiled_, forged() + std::string(64, '\0')); }, "local.garden", true},
      {"garbage of its size",
       [&] { write_file(compiled_, std::string(fs::file_size(compiled_), '\x5a')); },
       "local.garden", true},
      {"its header's check broken",
       [&] {
         std::string forgery = forged();
         forgery[57] ^= 1;  // in the text's permission bits, which no other check reads
         write_file(compiled_, forgery);
       },
       "local.garden", true},
      {"empty", [&] { write_file(compiled_, ""); }, "local.garden", true},
      {"a symbolic link to a forged one",
       [&] {
         write_file(elsewhere, forged());
         fs::remove(compiled_);
         fs::create_symlink(elsewhere, compiled_);
       },
       "local.garden", true},
      {"a named pipe", [&] {
         fs::remove(compiled_);
         ASSERT_EQ(::mkfifo(compiled_.c_str(), 0600), 0);
       },
       "local.garden", true},
      {"a directory", [&] {
         fs::remove(compiled_);
         fs::create_directory(compiled_);
       },
       "local.garden", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(kRoutes);
    EXPECT_EQ(posted_to(), "local.garden");
    c.plant();
    EXPECT_EQ(posted_to(), c.group);
    if (c.rebuilt) {
      EXPECT_FALSE(fs::is_symlink(compiled_));
      ASSERT_TRUE(fs::is_regular_file(compiled_));
      // And the next run takes what the last one made.
      EXPECT_EQ(posted_to(), c.group);
    } else {
      EXPECT_TRUE(fs::is_directory(compiled_));
      fs::remove_all(compiled_);
    }
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(read_file(elsewhere).find("local.garden"), std::string::npos);
      fs::remove(elsewhere);
    }
  }
}

// A text that was just written may still be changing within one tick of the
// file system's clock: no run makes a compiled form of it yet.
TEST_F(CompiledRoutes, NoneIsMadeOfATextJustWritten) {
  if (std::getenv("GATEWAY_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "under a wrapper (valgrind) a run starts later than a clock's tick after the write";
  }
  fs::remove(compiled_);
  write_file(text_, kRoutes + kTestGateway);
  EXPECT_EQ(posted_to(), "local.garden");
  EXPECT_FALSE(fs::exists(compiled_));
}

// The compiled form holds what the text holds: it may be read by those who
// may read the text.
TEST_F(CompiledRoutes, TakesThePermissionsOfTheText) {
  fs::remove(compiled_);
  fs::permissions(text_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ::usleep(200'000);
  EXPECT_EQ(posted_to(), "local.garden");
  struct stat status;
  ASSERT_EQ(::stat(compiled_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace
