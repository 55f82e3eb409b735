// The spam filter ("Filter") in both gateways: what its exit status makes of
// a message (handed off, filed as spam, kept), what the journal says of it,
// and a filter that is missing, killed, hung or says too much.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

// A filter stand-in: reads the message and gives the verdict that its first
// argument names, having checked that the message is the gateway's (the
// body reached it whole); "hang" never ends by itself, and "noisy" writes
// one line larger than a pipe holds, and waits while it is full (its
// output is a blocking pipe, as a program's usually is).
const std::string kFilterScript =
    "message=$(cat)\n"
    "case \"$message\" in *'Sow them in March.'*) ;; *) echo 'no message'; exit 3;; esac\n"
    "case $1 in\n"
    "  pass) echo '0.1/5.0'; exit 0;;\n"
    "  spam) echo '1000.0/5.0'; echo 'a second line'; exit 1;;\n"
    "  down) echo 'connection refused' >&2; exit 69;;\n"
    "  hang) exec sleep 30;;\n"
    "  noisy) flags=$(awk '/^flags/ { print $2 }' /proc/$$/fdinfo/1)\n"
    "    [ $((flags & 04000)) = 0 ] || { echo 'output non-blocking'; exit 3; }\n"
    "    printf 'bad\\033[2J'; seq 1 20000 | tr '\\n' ' ' || exit 3; exit 1;;\n"
    "esac\n"
    "exit 2\n";

const std::string kArticle =
    "From: Ann <ann@example.org>\n"
    "Newsgroups: local.gardening\n"
    "List-Id: Gardening <gardening.lists.example.org>\n"
    "Subject: Tomatoes\n"
    "Message-ID: <1.tomatoes@example.org>\n"
    "\n"
    "Sow them in March.\n";

enum class Fate { kHandedOff, kSpam, kKept };

struct FilterCase {
  std::string name;
  std::string filter_lines;  // the configuration's Filter and FilterTimeout lines
  Fate fate;
  // What the journal line says of the verdict (its reason= or error=), and
  // what the filed copy's reason is, for kSpam.
  std::string journal_words;
};

// A gateway in a sandbox of its own, with the filter stand-in on PATH.
struct GatewayUnderTest {
  const char* program;
  const char* name;
  std::string config;     // its routes, less the filters
  std::string scope;      // what names the article's route in a Filter line
  std::string other_scope;
  std::string handed_off_outcome;  // the journal's word for a handed-off message
};

const GatewayUnderTest kGrp2lst{GRP2LST_PATH, "grp2lst",
                                "List local.gardening gardening@lists.example.org\n",
                                "gardening@lists.example.org", "other@lists.example.org",
                                "mailed"};
const GatewayUnderTest kLst2grp{LST2GRP_PATH, "lst2grp",
                                "List <gardening.lists.example.org> List-Id: local.gardening\n",
                                "local.gardening", "local.other", "posted"};

std::vector<FilterCase> filter_cases(const GatewayUnderTest& gateway) {
  const std::string& scope = gateway.scope;
  return {
      {"no filter: handed off, nothing said", "", Fate::kHandedOff, ""},
      {"0 passes, and the journal says so", "Filter * filter pass\n", Fate::kHandedOff,
       "reason=filter 'filter pass' passed it: '0.1/5.0'"},
      {"a filter for this route", "Filter " + scope + " filter pass\n", Fate::kHandedOff,
       "reason=filter 'filter pass' passed it: '0.1/5.0'"},
      {"a filter for another route is not run", "Filter " + gateway.other_scope + " filter spam\n",
       Fate::kHandedOff, ""},
      {"1 files it as spam, with the filter's first line", "Filter * filter spam\n", Fate::kSpam,
       "spam: filter 'filter spam' said '1000.0/5.0'"},
      {"a second filter runs once the first passes",
       "Filter * filter pass\nFilter " + scope + " filter spam\n", Fate::kSpam,
       "spam: filter 'filter spam' said '1000.0/5.0'"},
      {"the same command twice runs once", "Filter * filter pass\nFilter " + scope + " filter pass\n",
       Fate::kHandedOff, "reason=filter 'filter pass' passed it: '0.1/5.0'"},
      {"another status keeps it", "Filter * filter other\n", Fate::kKept,
       "error=filter 'filter other' failed with status 2: nothing"},
      {"a filter that cannot reach its daemon keeps it", "Filter * filter down\n", Fate::kKept,
       "error=filter 'filter down' failed with status 69: 'connection refused'"},
      {"a filter that is not there keeps it", "Filter * /nonexistent/spamc -c\n", Fate::kKept,
       "error=filter '/nonexistent/spamc -c' failed with status 127: "},
      {"a filter killed by a signal keeps it", "Filter * kill -9 $$\n", Fate::kKept,
       "error=filter 'kill -9 $$' was killed by signal 9"},
      {"a hung filter is killed and keeps it", "FilterTimeout 1\nFilter * filter hang\n",
       Fate::kKept, "error=filter 'filter hang' gave no verdict within 1 s and was killed"},
      {"a filter's line is cut and escaped", "Filter * filter noisy\n", Fate::kSpam,
       "spam: filter 'filter noisy' said 'bad\\x1B[2J1 2 3 4 "},
  };
}

void expect_filtering(const GatewayUnderTest& gateway) {
  for (const FilterCase& test : filter_cases(gateway)) {
    SCOPED_TRACE(test.name);
    Sandbox sandbox;
    fs::path program = sandbox.install(gateway.program, gateway.name);
    write_file(sandbox.bin() / (std::string(gateway.name) + ".cfg"),
               gateway.config + test.filter_lines + kTestGateway);
    sandbox.install_recorder({"rmail", "msg2echo"});
    write_script(sandbox.bin() / "filter", kFilterScript);
    RunResult run = sandbox.run(program, {.standard_input = kArticle});
    Sandbox::HandOff handed = sandbox.take_hand_off();
    std::vector<std::string> journal = journal_lines(sandbox.work() / "journal");
    ASSERT_EQ(journal.size(), 1u) << run.error_output;
    const std::string& line = journal[0];
    fs::path refused = sandbox.work() / "refused";
    std::vector<std::string> filed = fs::exists(refused) ? list_directory(refused)
                                                         : std::vector<std::string>{};
    switch (test.fate) {
      case Fate::kHandedOff:
        EXPECT_EQ(run.status, 0) << run.error_output;
        EXPECT_EQ(handed.commands.size(), 1u);
        EXPECT_NE(handed.input.find("Sow them in March."), std::string::npos);
        EXPECT_TRUE(filed.empty());
        EXPECT_NE(line.find(" outcome=" + gateway.handed_off_outcome + " "), std::string::npos)
            << line;
        if (test.journal_words.empty()) {
          EXPECT_EQ(line.find("reason="), std::string::npos) << line;
        }
        break;
      case Fate::kSpam: {
        EXPECT_EQ(run.status, 0) << run.error_output;
        EXPECT_TRUE(handed.commands.empty());
        ASSERT_EQ(filed.size(), 1u);
        std::string copy = read_file(refused / filed[0]);
        EXPECT_NE(copy.find("\nReason: " + test.journal_words), std::string::npos) << copy;
        EXPECT_NE(copy.find("'\n\nFrom: Ann <ann@example.org>\n"), std::string::npos) << copy;
        EXPECT_NE(line.find(" outcome=spam "), std::string::npos) << line;
        EXPECT_NE(line.find(" handoff=filed "), std::string::npos) << line;
        break;
      }
      case Fate::kKept:
        EXPECT_EQ(run.status, 75) << run.error_output;
        EXPECT_TRUE(handed.commands.empty());
        EXPECT_TRUE(filed.empty());
        EXPECT_NE(line.find(" outcome=failed "), std::string::npos) << line;
        EXPECT_NE(run.error_output.find("; the message is kept\n"), std::string::npos)
            << run.error_output;
        break;
    }
    EXPECT_NE(line.find(test.journal_words), std::string::npos) << line;
    EXPECT_LT(line.size(), 2048u) << line;
    EXPECT_EQ(left_in_work(sandbox.work()),
              filed.empty() ? std::vector<std::string>{} : std::vector<std::string>{"refused"});
  }
}

TEST(Filter, Grp2lstHandsOffFilesOrKeepsByTheVerdict) { expect_filtering(kGrp2lst); }

TEST(Filter, Lst2grpHandsOffFilesOrKeepsByTheVerdict) { expect_filtering(kLst2grp); }

// A Filter line that names no route of the gateway's, or no command, or a
// time out of bounds, is refused: the gateway does not run unfiltered.
TEST(Filter, LinesThatCannotBeUsedAreRefused) {
  struct Case {
    const GatewayUnderTest* gateway;
    std::string line;
    std::string refusal;
  };
  const Case cases[] = {
      {&kGrp2lst, "Filter * \n", "'Filter' takes a route ('*' for all) and a command"},
      {&kGrp2lst, "Filter local.gardening spamc -c\n",
       "'local.gardening' names no route ('*' names all)"},
      {&kLst2grp, "Filter a@b.example spamc -c\n", "'a@b.example' names no route ('*' names all)"},
      {&kGrp2lst, "FilterTimeout 0\n", "'0' is no count of seconds from 1 to 300"},
      {&kLst2grp, "FilterTimeout 301\n", "'301' is no count of seconds from 1 to 300"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.line);
    GatewayOutcome outcome = run_gateway_program(test.gateway->program, test.gateway->name,
                                                 {test.gateway->config + test.line, kArticle});
    EXPECT_EQ(outcome.status, 75);
    EXPECT_NE(outcome.error_output.find(test.refusal), std::string::npos) << outcome.error_output;
    EXPECT_TRUE(outcome.commands.empty());
  }
}

}  // namespace
