// grp2lst as a whole program: which articles are routed, and what the list
// gets of them.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

using namespace std::string_literals;

GatewayOutcome run_grp2lst(const GatewayRun& run) {
  return run_gateway_program(GRP2LST_PATH, "grp2lst", run);
}

const std::string kRoutes = "List alpha.beta alpha-list\nList gamma.delta gamma-list\n";

struct RoutingCase {
  std::string name;
  std::string config;
  std::string input;
  std::string address;  // empty: not routed
  bool input_as_file = false;
};

TEST(Grp2lst, RoutesByTheNewsgroupsValue) {
  const RoutingCase cases[] = {
      {"one space, LF", kRoutes, "Newsgroups: alpha.beta\n", "alpha-list"},
      {"one space, CR LF from a file", kRoutes, "Newsgroups: alpha.beta\r\n", "alpha-list", true},
      {"a tab in place of the space", kRoutes, "Newsgroups:\talpha.beta\n", "alpha-list"},
      {"no line end at the end of the input", kRoutes, "X: y\nNewsgroups: gamma.delta",
       "gamma-list"},
      {"two spaces", kRoutes, "Newsgroups:  alpha.beta\n", ""},
      {"trailing space", kRoutes, "Newsgroups: alpha.beta \n", ""},
      {"trailing tab", kRoutes, "Newsgroups: alpha.beta\t\n", ""},
      {"cross-post", kRoutes, "Newsgroups: alpha.beta,gamma.delta\n", ""},
      {"cross-post with a route for the whole value",
       kRoutes + "List alpha.beta,gamma.delta both-lists\n",
       "Newsgroups: alpha.beta,gamma.delta\n", "both-lists"},
      {"other case in the value", kRoutes, "Newsgroups: Alpha.Beta\n", ""},
      {"header name in lower case", kRoutes, "newsgroups: alpha.beta\n", ""},
      {"a prefix of a route's group", kRoutes, "Newsgroups: alpha\n", ""},
      {"a NUL inside the value", kRoutes, "Newsgroups: alpha.beta\0x\n"s, ""},
      {"folded: only the first line's value counts", kRoutes,
       "Newsgroups: alpha.beta,\n gamma.delta\n", ""},
      {"folded: a continuation line never matches", kRoutes,
       "Newsgroups: other\n gamma.delta\n", ""},
      {"a later piece of a line too long to be read whole never matches", kRoutes,
       "X: " + std::string(8191, 'x') + "Newsgroups: gamma.delta\n", ""},
      {"no match first, a later header line matches", kRoutes,
       "Newsgroups: misc.test\nSubject: x\nNewsgroups: gamma.delta\n\nbody\n", "gamma-list"},
      {"a body line never routes", kRoutes,
       "Newsgroups: misc.test\nSubject: x\n\nNewsgroups: gamma.delta\n", ""},
      {"a body line never routes, also without a header Newsgroups line", kRoutes,
       "Subject: x\n\nNewsgroups: gamma.delta\n", ""},
      {"an article that begins with an empty line is all body", kRoutes,
       "\nNewsgroups: alpha.beta\n", ""},
      {"the first match wins", kRoutes, "Newsgroups: alpha.beta\nNewsgroups: gamma.delta\n",
       "alpha-list"},
      {"the last List line for a group wins", kRoutes + "List alpha.beta omega-list\n",
       "Newsgroups: alpha.beta\n", "omega-list"},
      {"List key in any case, a third token ignored", "LIST alpha.beta a-list extra\n",
       "Newsgroups: alpha.beta\n", "a-list"},
      {"Lists is another key", "Lists alpha.beta a-list\n", "Newsgroups: alpha.beta\n", ""},
      {"one token gives no route", "List alpha.beta\n", "Newsgroups: alpha.beta\n", ""},
      {"a 128-byte token makes the line ignored",
       "List alpha.beta " + std::string(128, 'a') + "\n", "Newsgroups: alpha.beta\n", ""},
      {"a 127-byte token is taken", "List alpha.beta " + std::string(127, 'a') + "\n",
       "Newsgroups: alpha.beta\n", std::string(127, 'a')},
      {"Newsgroups with only its line end", kRoutes, "Newsgroups:\n", ""},
      {"no Newsgroups line", kRoutes, "Subject: x\n\nbody\n", ""},
      {"no List lines", "RMail mailer\n", "Newsgroups: alpha.beta\n", ""},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayOutcome outcome = run_grp2lst({c.config, c.input, c.input_as_file, 0});
    EXPECT_EQ(outcome.error_output, "");
    EXPECT_TRUE(outcome.work_directory_empty);
    if (c.address.empty()) {
      EXPECT_EQ(outcome.status, 255);
      EXPECT_TRUE(outcome.commands.empty());
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.commands, std::vector<std::string>{"rmail " + c.address + " < grp2lst.tmp"});
    }
  }
}

TEST(Grp2lst, NewsAndTransportHeadersAreDropped) {
  const std::pair<std::string, std::string> cases[] = {
      {"From news@host Tue Dec 22\nFrom: a@b\nReceived: x\n\ty\nTo: l\nDistribution: world\n"
       "Cc: c\n d\nNewsgroups: alpha.beta\nX-FTN-SEEN-BY: 1/2\n 3/4\nSubject: s\n\nbody\n",
       "From: a@b\nSubject: s\n\nbody\n"},
      {"Newsgroups: alpha.beta\r\nSubject: s\r\nX-Other: o\r\n\r\nbody\r\n",
       "Subject: s\r\nX-Other: o\r\n\r\nbody\r\n"},
      // The empty line after a dropped last header, and a body that looks
      // like a header, stay.
      {"Newsgroups: alpha.beta\nSubject: s\nX-FTN-SEEN-BY: 1/2\n\n\n  indented\nbody\n\nend\n",
       "Subject: s\n\n\n  indented\nbody\n\nend\n"},
      {"Subject: s\r\nDistribution: world\r\nNewsgroups: alpha.beta\r\n\r\nbody\r\n",
       "Subject: s\r\n\r\nbody\r\n"},
      {"Newsgroups: alpha.beta\nSubject: s\n\nbody\nTo: someone\n\n quoted\nFrom here\n"
       "Newsgroups: alpha.beta\nX-FTN-SEEN-BY: 1\nback\n",
       "Subject: s\n\nbody\nTo: someone\n\n quoted\nFrom here\nNewsgroups: alpha.beta\n"
       "X-FTN-SEEN-BY: 1\nback\n"},
      {"newsgroups: alpha.beta\nNewsgroups: alpha.beta\nSubject: s\nCC: c\nTO: t\n",
       "newsgroups: alpha.beta\nSubject: s\nCC: c\nTO: t\n"},
      {"Newsgroups:\valpha.beta\nDistribution:\vx\n\vy\nSubject: s\n", "Subject: s\n"},
      {"Newsgroups: alpha.beta\nX: a\0b\n"s, "X: a\0b\n"s},
      // A line too long to be read whole is dropped or kept with all its
      // pieces, whatever a later one begins with.
      {"Newsgroups: alpha.beta\nTo: " + std::string(9000, 't') + "\nX: " + std::string(8191, 'x') +
           "Cc: c\nSubject: s\n",
       "X: " + std::string(8191, 'x') + "Cc: c\nSubject: s\n"},
  };
  for (const auto& [input, mail] : cases) {
    SCOPED_TRACE(input);
    GatewayOutcome outcome = run_grp2lst({kRoutes, input, true, 0});
    ASSERT_EQ(outcome.commands.size(), 1u) << outcome.error_output;
    EXPECT_EQ(outcome.handed_off, mail);
  }
}

TEST(Grp2lst, DeliveryCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "rmail alpha-list < grp2lst.tmp"},
      {"RMail sendmail -oi\n", "sendmail -oi alpha-list < grp2lst.tmp"},
      {"RMail rmail -x\nrmail sendmail\n", "sendmail alpha-list < grp2lst.tmp"},
      {"RMail sendmail -f%s\n", "sendmail -f%s alpha-list < grp2lst.tmp"},
  };
  for (const auto& [config, command] : cases) {
    SCOPED_TRACE(config);
    GatewayOutcome outcome = run_grp2lst({kRoutes + config, "Newsgroups: alpha.beta\n", false, 0});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.commands, std::vector<std::string>{command});
  }
}

TEST(Grp2lst, InputThatCannotBeOpenedIsATemporaryFailure) {
  GatewayOutcome outcome = run_grp2lst({kRoutes, "", false, 0});
  EXPECT_EQ(outcome.status, 255);  // an empty article: nothing routed
  Sandbox sandbox;
  std::filesystem::path program = sandbox.install(GRP2LST_PATH, "grp2lst");
  write_file(sandbox.bin() / "grp2lst.cfg", kRoutes);
  RunResult result = sandbox.run(program, {.arguments = {"/no/such/article"}});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output, "Couldn't open input file '/no/such/article'\n");
}

}  // namespace
