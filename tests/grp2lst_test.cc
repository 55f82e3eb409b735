// grp2lst as a whole program: which articles are routed, and what the list
// gets of them.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

using namespace std::string_literals;

// Each call gets a sandbox of its own from the harness, so cases can't see each other's files. The
// name given here also names the configuration file, grp2lst.cfg.
GatewayOutcome run_grp2lst(const GatewayRun& run) {
  return run_gateway_program(GRP2LST_PATH, "grp2lst", run);
}

// Ends with a line end, so that a case can append List lines of its own. Alpha comes before gamma
// here, and that order, not the one in the article, decides how the addresses stand in the
// expected commands.
const std::string kRoutes =
    "List alpha.beta alpha@lists.example.org\nList gamma.delta gamma@lists.example.org\n";
const std::string kAlpha = "alpha@lists.example.org";
const std::string kGamma = "gamma@lists.example.org";

// One run and what must come of it. The addresses are written as they stand in the command, with
// one space between them, so their order is part of the check.
struct RoutingCase {
  std::string name;
  std::string config;
  std::string input;
  std::string addresses;  // on the command line; empty: not routed
  bool input_as_file = false;
  std::string error = "";  // on standard error
};

// Ties the results of each run together: with addresses the status is 0 and there is one command,
// without them the status is 255 and there is none. With from_compiled_form the harness runs the
// program twice, and the outcome is that of the second run.
void expect_routing(const std::vector<RoutingCase>& cases, bool from_compiled_form = false) {
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayOutcome outcome =
        run_grp2lst({c.config, c.input, c.input_as_file, 0, from_compiled_form});
    // An exact comparison, so a case without an error text also requires that the program prints
    // nothing.
    EXPECT_EQ(outcome.error_output, c.error);
    // Holds for routed and unrouted articles alike: grp2lst.tmp, which the command reads, must be
    // gone after the run. The harness leaves entries named journal and refused out of this.
    EXPECT_TRUE(outcome.work_directory_empty);
    if (c.addresses.empty()) {
      EXPECT_EQ(outcome.status, 255);
      EXPECT_TRUE(outcome.commands.empty());
    } else {
      EXPECT_EQ(outcome.status, 0);
      // Comparing the whole vector requires a single command that carries the addresses of both
      // lists; one command for each list would fail. The file name at the end is the one that the
      // recorder finds behind its standard input. rmail is the command that runs when no RMail
      // line sets another.
      EXPECT_EQ(outcome.commands,
                std::vector<std::string>{"rmail " + c.addresses + " < grp2lst.tmp"});
    }
  }
}

// The first Newsgroups field is a list of names, separated by commas, with
// white space around them and over all of its lines; the article goes once
// to the list of each name that a route has.
TEST(Grp2lst, RoutesByTheNewsgroupsList) {
  const std::string both = kAlpha + " " + kGamma;
  // Three inputs need care when edited. The one with a NUL has the suffix s because a plain
  // literal would end at the NUL, and the shortened text would name alpha.beta and be routed. In
  // the overlong line "Newsgroups:" stands 3 + 8191 = 8194 bytes after the line's start, so the
  // rest of a long line must not pass for a new one. The address of 125 + 2 = 127 bytes is the
  // longest one taken; RouteValues has its neighbour of 128.
  expect_routing({
      {"one space, LF", kRoutes, "Newsgroups: alpha.beta\n", kAlpha},
      {"one space, CR LF from a file", kRoutes, "Newsgroups: alpha.beta\r\n", kAlpha, true},
      {"a tab in place of the space", kRoutes, "Newsgroups:\talpha.beta\n", kAlpha},
      {"no white space at all", kRoutes, "Newsgroups:alpha.beta\n", kAlpha},
      {"no line end at the end of the input", kRoutes, "X: y\nNewsgroups: gamma.delta",
       kGamma},
      {"blanks around the name", kRoutes, "Newsgroups:  alpha.beta \t\n", kAlpha},
      {"a cross-post goes to both lists", kRoutes, "Newsgroups: alpha.beta,gamma.delta\n",
       both},
      {"blanks after the comma", kRoutes, "Newsgroups: alpha.beta, gamma.delta\n", both},
      {"folded over two lines", kRoutes, "Newsgroups: alpha.beta,\n gamma.delta\n", both},
      {"folded, the first line's group unrouted", kRoutes, "Newsgroups: other,\n\tgamma.delta\n",
       kGamma},
      {"the lists in configuration order", kRoutes, "Newsgroups: gamma.delta,alpha.beta\n",
       both},
      {"a list once, however many of its groups", kRoutes + "List misc.x alpha@lists.example.org\n",
       "Newsgroups: alpha.beta,misc.x\n", kAlpha},
      {"an empty entry is no group", kRoutes, "Newsgroups: ,alpha.beta,,\n", kAlpha},
      {"two names without a comma are no group", kRoutes, "Newsgroups: alpha.beta gamma.delta\n",
       ""},
      {"other case in the value", kRoutes, "Newsgroups: Alpha.Beta\n", ""},
      {"the field's name in any case", kRoutes, "NEWSGROUPS: alpha.beta\n", kAlpha},
      {"blanks before its colon", kRoutes, "newsgroups : gamma.delta\n", kGamma},
      {"a prefix of a route's group", kRoutes, "Newsgroups: alpha\n", ""},
      {"a NUL inside the value", kRoutes, "Newsgroups: alpha.beta\0x\n"s, ""},
      {"a later piece of a line too long to be read whole never routes", kRoutes,
       "X: " + std::string(8191, 'x') + "Newsgroups: gamma.delta\n", ""},
      {"only the first Newsgroups field routes", kRoutes,
       "Newsgroups: misc.test\nSubject: x\nNewsgroups: gamma.delta\n\nbody\n", ""},
      {"and a second one adds nothing", kRoutes,
       "Newsgroups: alpha.beta\nNewsgroups: gamma.delta\n", kAlpha},
      {"a body line never routes", kRoutes, "Subject: x\n\nNewsgroups: gamma.delta\n", ""},
      {"an article that begins with an empty line is all body", kRoutes,
       "\nNewsgroups: alpha.beta\n", "", false,
       "Not handed off: the article is empty or has no header\n"},
      {"an empty input is no article", kRoutes, "", "", false,
       "Not handed off: the article is empty or has no header\n"},
      {"the last List line for a group wins", kRoutes + "List alpha.beta omega@lists.example.org\n",
       "Newsgroups: alpha.beta\n", "omega@lists.example.org"},
      {"List key in any case", "LIST alpha.beta a@x.example\n", "Newsgroups: alpha.beta\n",
       "a@x.example"},
      {"Lists is another key", "Lists alpha.beta a@x.example\n", "Newsgroups: alpha.beta\n", ""},
      {"a 127-byte address is taken",
       "List alpha.beta " + std::string(125, 'a') + "@x\n", "Newsgroups: alpha.beta\n",
       std::string(125, 'a') + "@x"},
      {"Newsgroups with only its line end", kRoutes, "Newsgroups:\n", ""},
      {"no Newsgroups line", kRoutes, "Subject: x\n\nbody\n", ""},
      {"no List lines", "RMail rmail\n", "Newsgroups: alpha.beta\n", ""},
  });
}

// Among the routes of many lists, the lists an article goes to are those that
// trying each route from the last one back gives: for each group the last
// route, in the order of the routes.
TEST(Grp2lst, RoutesAmongManyAsTriedFromTheLast) {
  // Makes `count` routes numbered from `first`: many(3, 1) gives the one route from local.list3 to
  // the address that begins with list3. No two share a group or an address, so the result shows
  // which route was found.
  auto many = [](int first, int count) {
    std::string routes;
    for (int i = first; i < first + count; ++i) {
      routes += "List local.list" + std::to_string(i) + " list" + std::to_string(i) + "@x.example\n";
    }
    return routes;
  };
  // The numbers run from 0 to 999 with kRoutes in the middle. So local.list1000 is one past the
  // last route, and local.list is the beginning of each numbered group without being one itself. A
  // cross-post to 999, gamma and 3 must come out as 3, gamma, 999.
  const std::string before = many(0, 500);
  const std::string after = many(500, 500);
  // From the text, and from the compiled form that a run made of it.
  for (bool from_compiled_form : {false, true}) {
    // Without this the two passes would look the same in a failure, as their cases have the same
    // names.
    SCOPED_TRACE(from_compiled_form ? "from the compiled form" : "from the text");
    expect_routing({
        {"a group among many", before + kRoutes + after, "Newsgroups: alpha.beta\n", kAlpha},
        {"the last route for the group wins", before + kRoutes + after +
             "List alpha.beta omega@lists.example.org\n",
         "Newsgroups: alpha.beta\n", "omega@lists.example.org"},
        {"a cross-post goes to the lists in the order of their routes",
         before + kRoutes + after, "Newsgroups: local.list999,gamma.delta,local.list3\n",
         "list3@x.example " + kGamma + " list999@x.example"},
        {"a group that no route names among many", before + after,
         "Newsgroups: local.list1000\n", ""},
        {"a name that a route's group begins with", before + after, "Newsgroups: local.list\n", ""},
    }, from_compiled_form);
  }
}

// A news server carries out what a control message asks; a list's members
// get none of them.
TEST(Grp2lst, ControlMessagesAreNeverMailed) {
  // The extra route gives control.cancel a list, so the last input is refused for its group and
  // not for want of a route.
  const std::string routes = kRoutes + "List control.cancel gamma@lists.example.org\n";
  // Each input names a group that has a route. Between them they carry a Control field, the same
  // in lower case with a blank before the colon, Also-Control, and a control group without such a
  // field, so the field or the group must be enough by itself.
  const std::string inputs[] = {
      "Newsgroups: alpha.beta\nControl: cancel <a@b>\nSubject: cmsg cancel <a@b>\n",
      "Newsgroups: alpha.beta\ncontrol : newgroup local.x\n",
      "Newsgroups: alpha.beta\nAlso-Control: cancel <a@b>\n",
      "Newsgroups: alpha.beta,control.cancel\nSubject: cmsg cancel <a@b>\n",
      "Newsgroups: control.cancel\n",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    GatewayOutcome outcome = run_grp2lst({routes, input, false, 0});
    EXPECT_EQ(outcome.status, 255);
    EXPECT_TRUE(outcome.commands.empty());
    EXPECT_EQ(outcome.error_output,
              "Not handed off: a control message (a Control field or a control group) is never "
              "mailed to a list\n");
  }
  // Unrouted, it says nothing, as any unrouted article.
  GatewayOutcome unrouted = run_grp2lst({kRoutes, "Newsgroups: misc.x\nControl: cancel <a@b>\n", false, 0});
  EXPECT_EQ(unrouted.status, 255);
  EXPECT_EQ(unrouted.error_output, "");
}

TEST(Grp2lst, NewsAndTransportHeadersAreDropped) {
  // Each pair is an article and the mail that must come of it, byte for byte apart from what the
  // gateway adds. A dropped field takes its continuation lines along: in the first pair the tab
  // line after Received, " d" after Cc and " 3/4" after X-FTN-SEEN-BY go too. CR LF line ends
  // stay, and lines after the first empty one are kept even when they look like dropped fields.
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
      {"newsgroups: alpha.beta\nNewsgroups: alpha.beta\nSubject: s\nCC: c\nTO : t\nto:u\n",
       "Subject: s\n"},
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
    // An ASSERT, as handed_off means nothing when no command ran. It ends the test at the first
    // such input and shows the program's own message.
    ASSERT_EQ(outcome.commands.size(), 1u) << outcome.error_output;
    std::string added;
    // The gateway's trace line is cut out first, so that the rest can be compared with the kept
    // lines. Checking `added` against one line also shows that no References or Message-ID line
    // came with it; when the trace is missing, `added` stays empty and the next check fails.
    EXPECT_EQ(without_added_lines(outcome.handed_off, &added), mail);
    EXPECT_EQ(added, "X-Listgate: test.example news-to-mail\n");
  }
}

TEST(Grp2lst, DeliveryCommandLine) {
  // The text of the RMail line stands before the address as it is. The third pair gives the key
  // twice, once in lower case, and the last one counts; the fourth shows that %s is passed on and
  // not filled in.
  const std::pair<std::string, std::string> cases[] = {
      {"", "rmail alpha@lists.example.org < grp2lst.tmp"},
      {"RMail sendmail -oi\n", "sendmail -oi alpha@lists.example.org < grp2lst.tmp"},
      {"RMail rmail -x\nrmail sendmail\n", "sendmail alpha@lists.example.org < grp2lst.tmp"},
      {"RMail sendmail -f%s\n", "sendmail -f%s alpha@lists.example.org < grp2lst.tmp"},
  };
  for (const auto& [config, command] : cases) {
    SCOPED_TRACE(config);
    GatewayOutcome outcome = run_grp2lst({kRoutes + config, "Newsgroups: alpha.beta\n", false, 0});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.commands, std::vector<std::string>{command});
  }
}

// A route is a newsgroup name and a mail address, nothing else; anything
// else keeps every article back (75) with one line that names it. No byte of
// an address is ever shell syntax.
TEST(Grp2lst, RouteValues) {
  // Each configuration has one bad route, and the message gives its line counted from 1; the
  // harness adds its own lines after these, which keeps the numbers right. Tokens end at white
  // space and quotes don't join them, so "a b"@x makes two tokens after the group. The last
  // address has 126 + 2 = 128 bytes, one more than the limit.
  const std::pair<std::string, std::string> refused[] = {
      {"List local.x a@x|cmd\n", "line 1: 'a@x|cmd' is not a mail address (local-part@domain, unquoted)"},
      {"List local.x nobody\n", "line 1: 'nobody' is not a mail address (local-part@domain, unquoted)"},
      {"List local.x \"a b\"@x\n",
       "line 1: a route is 2 tokens (newsgroup, address), and more follows them"},
      {"List local.x a@[127.0.0.1]\n",
       "line 1: 'a@[127.0.0.1]' is not a mail address (local-part@domain, unquoted)"},
      {"List local.x a..b@x\n", "line 1: 'a..b@x' is not a mail address (local-part@domain, unquoted)"},
      {"List local.x a@-x.org\n", "line 1: 'a@-x.org' is not a mail address (local-part@domain, unquoted)"},
      {"List local.x -oQ/tmp@x\n",
       "line 1: the address '-oQ/tmp@x' begins with '-', which a command reads as an option"},
      {"List Local..Gardening a@x\n", "line 1: 'Local..Gardening' is not a newsgroup name"},
      {"List .local/x a@x\n", "line 1: '.local/x' is not a newsgroup name"},
      {"RMail rmail\nList local.x a@x extra\n",
       "line 2: a route is 2 tokens (newsgroup, address), and more follows them"},
      {"List local.x\n", "line 1: a route is 2 tokens (newsgroup, address), this one has 1"},
      {"List local.x " + std::string(126, 'a') + "@x\n",
       "line 1: its address is 128 bytes long; a route token holds at most 127"},
  };
  for (const auto& [config, problem] : refused) {
    SCOPED_TRACE(config);
    GatewayOutcome outcome = run_grp2lst({config, "Newsgroups: local.x\n", false, 0});
    // 75 tells an article kept back, because the configuration can't be used, from one that no
    // route wants, which gives 255. The article names a plain group, so a program that just passed
    // over the bad line would show up here.
    EXPECT_EQ(outcome.status, 75);
    // The path comes from the outcome because each sandbox has a directory name made at random.
    EXPECT_EQ(outcome.error_output,
              "Couldn't use configuration file '" + outcome.config_path + "': " + problem + "\n");
    EXPECT_TRUE(outcome.commands.empty());
  }
  // What the shell would read as syntax reaches the command as it is.
  const std::pair<std::string, std::string> taken[] = {
      {"List local.x a|cmd@x.example\n", "rmail a|cmd@x.example < grp2lst.tmp"},
      {"List local.x o'brien+$HOME*`id`@x.example\n",
       "rmail o'brien+$HOME*`id`@x.example < grp2lst.tmp"},
      {"List local.x Local_Part.1+2=3@Sub-1.Example.ORG\n",
       "rmail Local_Part.1+2=3@Sub-1.Example.ORG < grp2lst.tmp"},
  };
  for (const auto& [config, command] : taken) {
    SCOPED_TRACE(config);
    GatewayOutcome outcome = run_grp2lst({config, "Newsgroups: local.x\n", false, 0});
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    EXPECT_EQ(outcome.commands, std::vector<std::string>{command});
  }
}

TEST(Grp2lst, InputThatCannotBeOpenedIsATemporaryFailure) {
  // The counterpart to the run below: this input can be opened but holds nothing, which is no
  // temporary failure.
  GatewayOutcome outcome = run_grp2lst({kRoutes, "", false, 0});
  EXPECT_EQ(outcome.status, 255);  // an empty article: nothing routed
  // Set up by hand, as run_gateway_program writes the input file that it names. No recorder is
  // installed: the run has to end before it comes to a command.
  Sandbox sandbox;
  std::filesystem::path program = sandbox.install(GRP2LST_PATH, "grp2lst");
  // The routes are the same as in the run above, so the 75 can come from the missing file alone.
  write_file(sandbox.bin() / "grp2lst.cfg", kRoutes + kTestGateway);
  RunResult result = sandbox.run(program, {.arguments = {"/no/such/article"}});
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.error_output,
            "Couldn't open input file '/no/such/article': No such file or directory\n");
}

}  // namespace
