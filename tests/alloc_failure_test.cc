// Both gateways with each allocation of a run made to fail in turn, on a
// configuration with many entries, read from its text and from its compiled
// form: every such run keeps the message with
// status 75, because the configuration or the command line could not be
// made; never a crash, a leak (the sanitizer build checks for leaks at every
// exit), a route lost or a command other than the configured one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

// Long enough that every copy of a token takes memory of its own.
std::string number(int i) { return zero_padded(i, 3); }
std::string list_address(int i) { return "list-number-" + number(i) + "@lists.example.org"; }
std::string newsgroup(int i) { return "local.newsgroup.number." + number(i); }

constexpr int kRoutes = 40;
constexpr int kRouted = 17;  // the route that the message takes

enum class Outcome { kNoConfiguration, kAsConfigured, kKept };

struct Attempt {
  bool failed_allocation;  // the run came as far as the failing allocation
  RunResult result;
  Sandbox::HandOff hand_off;
  bool work_directory_empty;
};

// Where the runs take the configuration from.
enum class Source { kText, kCompiledForm };

class FailingAllocation {
 public:
  FailingAllocation(const std::string& program, const std::string& name, const std::string& config,
                    Source source)
      : program_(sandbox_.install(program, name)), marker_(sandbox_.root() / "failed") {
    fs::path text = sandbox_.bin() / (name + ".cfg");
    write_file(text, config);
    sandbox_.install_recorder({"msg2echo", "rmail", "post-news-command", "deliver-mail-command"});
    fs::path compiled = text.string() + ".routes";
    if (source == Source::kText) {
      // A directory at its name: no run makes the compiled form or reads it.
      fs::create_directory(compiled);
      return;
    }
    // Once the text has settled, a run makes it, and every later run reads it.
    ::usleep(200'000);
    run(0, "\n");
    EXPECT_TRUE(fs::is_regular_file(compiled));
    for (const fs::directory_entry& left : fs::directory_iterator(sandbox_.work())) {
      fs::remove_all(left.path());
    }
  }
  ~FailingAllocation() {
    ::unsetenv("GATEWAY_FAIL_ALLOCATION");
    ::unsetenv("GATEWAY_ALLOCATION_FAILED");
  }

  // Runs with allocation `n` failing (none for 0).
  Attempt run(long n, const std::string& message) {
    fs::remove(marker_);
    ::setenv("GATEWAY_FAIL_ALLOCATION", std::to_string(n).c_str(), 1);
    ::setenv("GATEWAY_ALLOCATION_FAILED", marker_.c_str(), 1);
    RunResult result = sandbox_.run(program_, {.arguments = {}, .standard_input = message});
    return {fs::exists(marker_), result, sandbox_.take_hand_off(),
            left_in_work(sandbox_.work()).empty()};
  }

 private:
  Sandbox sandbox_;
  fs::path program_;
  fs::path marker_;
};

// A run that kept the message: for want of its configuration, or of its
// command line.
Outcome no_configuration_or_kept(const RunResult& result) {
  if (result.error_output.starts_with("Couldn't read configuration file '") &&
      result.error_output.ends_with(".cfg': Cannot allocate memory\n")) {
    return Outcome::kNoConfiguration;
  }
  return Outcome::kKept;
}

// Runs with allocation 1, 2, ... failing until a run needs fewer; gives the
// outcome of each as `classify` sees it, after checking what every outcome
// shares.
std::set<Outcome> outcomes_of_every_failure(FailingAllocation& gateway, const std::string& message,
                                            Outcome (*classify)(const Attempt&)) {
  Attempt normal = gateway.run(0, message);
  EXPECT_EQ(classify(normal), Outcome::kAsConfigured);
  std::set<Outcome> seen;
  for (long n = 1; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Attempt run = gateway.run(n, message);
    if (!run.failed_allocation) {
      EXPECT_EQ(classify(run), Outcome::kAsConfigured);
      break;
    }
    Outcome outcome = classify(run);
    seen.insert(outcome);
    EXPECT_TRUE(run.work_directory_empty);
    if (outcome != Outcome::kAsConfigured) {
      EXPECT_TRUE(run.hand_off.commands.empty());
    }
    if (outcome == Outcome::kKept) {
      EXPECT_EQ(run.result.status, 75);
      EXPECT_EQ(run.result.error_output, "Couldn't run command: out of memory\n");
    }
  }
  return seen;
}

void expect_every_failure_kept(const std::string& program, const std::string& name,
                               const std::string& config, const std::string& message,
                               Outcome (*classify)(const Attempt&)) {
  for (Source source : {Source::kText, Source::kCompiledForm}) {
    SCOPED_TRACE(source == Source::kText ? "from the text" : "from the compiled form");
    FailingAllocation gateway(program, name, config, source);
    std::set<Outcome> seen = outcomes_of_every_failure(gateway, message, classify);
    std::set<Outcome> expected{Outcome::kNoConfiguration, Outcome::kKept};
    // Where memory runs out while the compiled form is taken, the text is
    // read in its place, and the message goes as configured.
    if (source == Source::kCompiledForm) expected.insert(Outcome::kAsConfigured);
    EXPECT_EQ(seen, expected);
  }
}

TEST(AllocationFailure, Lst2grp) {
  std::string config = "; many entries\nClearSubject Yes\nUnused-Key with a value long enough\n";
  for (int i = 0; i < kRoutes; ++i) {
    config += "List " + list_address(i) + " To: " + newsgroup(i) + "\n";
  }
  config += "Msg2Echo post-news-command --with-options\n" + kTestGateway;
  const std::string message =
      "Received: by x\nTo: " + list_address(kRouted) + "\nSubject: [tag] s\nMessage-ID: <m@x>\n\nbody\n";

  Outcome (*classify)(const Attempt&) = [](const Attempt& run) {
    const RunResult& result = run.result;
    const Sandbox::HandOff& hand_off = run.hand_off;
    if (result.status == 75 && hand_off.commands.empty()) return no_configuration_or_kept(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(hand_off.commands,
              std::vector<std::string>{"post-news-command --with-options -r < lst2grp.tmp"});
    EXPECT_EQ(hand_off.input, "Newsgroups: " + newsgroup(kRouted) +
                                  "\nSubject: s\nMessage-ID: <m@x>\n"
                                  "X-Listgate: test.example mail-to-news\n\nbody\n");
    return Outcome::kAsConfigured;
  };
  expect_every_failure_kept(LST2GRP_PATH, "lst2grp", config, message, classify);
}

TEST(AllocationFailure, Grp2lst) {
  std::string config = "; many entries\nUnused-Key with a value long enough\n";
  for (int i = 0; i < kRoutes; ++i) config += "List " + newsgroup(i) + " " + list_address(i) + "\n";
  config += "RMail deliver-mail-command --with-options\n" + kTestGateway;
  const std::string message =
      "X-Path: x\nNewsgroups: " + newsgroup(kRouted) + "\nSubject: s\n\nbody\n";

  Outcome (*classify)(const Attempt&) = [](const Attempt& run) {
    const RunResult& result = run.result;
    const Sandbox::HandOff& hand_off = run.hand_off;
    if (result.status == 75 && hand_off.commands.empty()) return no_configuration_or_kept(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(hand_off.commands,
              std::vector<std::string>{"deliver-mail-command --with-options " +
                                       list_address(kRouted) + " < grp2lst.tmp"});
    EXPECT_EQ(hand_off.input, "X-Path: x\nSubject: s\nX-Listgate: test.example news-to-mail\n\nbody\n");
    return Outcome::kAsConfigured;
  };
  expect_every_failure_kept(GRP2LST_PATH, "grp2lst", config, message, classify);
}

}  // namespace
