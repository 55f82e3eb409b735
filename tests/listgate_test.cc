// listgate as a user runs it: check on configurations with the mistakes a
// user makes, explain on messages, and the exit statuses of both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Runs the built listgate program as a child process inside a fresh Sandbox and compares its exit
// status, standard output and standard error with fixed texts. The check and explain tests write a
// configuration, pass it to run_listgate and read the Outcome, mostly through line_of, which picks
// out the report on one configuration line. The status tests first run an installed gateway on
// messages, because status reads the journals that those runs leave in the sandbox's working
// directory. Tables of cases build a new Sandbox for each row, so no file or journal of one row
// reaches the next.
struct Outcome {
  int status;
  std::string output;
  std::string error_output;
};

// Standard output is sent to a file and read back once the program has ended, while the exit
// status and standard error come straight from RunResult. Each call in one sandbox names the same
// output file, so two calls must not overlap. An Outcome keeps its own copy of the text and stays
// valid after a later call.
Outcome run_listgate(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                     const std::string& input = "") {
  RunOptions options;
  options.arguments = arguments;
  options.standard_input = input;
  fs::path output = sandbox.root() / "output";
  options.standard_output_file = output;
  // The gateways found where the test puts them, not where a host installed
  // its own (/usr/bin/grp2lst from the package).
  options.environment = {{"PATH", sandbox.bin().string()}};
  RunResult result = sandbox.run(LISTGATE_PATH, options);
  return {result.status, read_file(output), result.error_output};
}

// What check says of line `number` of `config`: its output lines (one a
// piece of a cut line), without their "CONFIG:NUMBER: ", joined by LF.
std::string line_of(const std::string& output, const fs::path& config, std::size_t number) {
  std::string start = config.string() + ":" + std::to_string(number) + ": ";
  std::istringstream lines(output);
  std::string said;
  for (std::string line; std::getline(lines, line);) {
    // Lines of other numbers, and the closing count, which has no line number after the path, are
    // passed over. When nothing matches, the result is "", which the tests take to mean that check
    // reported nothing on that line.
    if (!line.starts_with(start)) continue;
    if (!said.empty()) said += '\n';
    said += line.substr(start.size());
  }
  return said;
}

struct Mistake {
  const char* gateway;
  std::string config;
  std::size_t line;    // the line whose report is looked at
  const char* reason;  // what the report must say
};

TEST(ListgateCheck, EachMistakeIsReportedWithItsReason) {
  // 130 bytes is over the limit of 127 that the expected report names, and that report also quotes
  // the 130, so the length here and the text in the table change together.
  const std::string long_token(130, 'x');
  const Mistake mistakes[] = {
      {"lst2grp", "List\tgarden@x\tTo:\tlocal.g\n", 1,
       "ignored: unknown key 'list\\tgarden@x\\tto:\\tlocal.g' (List and a tab: only a space or "
       "'=' ends a key)"},
      {"lst2grp", "Lists garden@x To: local.g\n", 1,
       "ignored: unknown key 'lists' (did you mean List?)"},
      {"grp2lst", "; groups\nRMial sendmail\n", 2,
       "ignored: unknown key 'rmial' (did you mean RMail?)"},
      {"lst2grp", "List garden@x local.g\n", 1,
       "refused: a route is 3 tokens (match text, header name, newsgroup), this one has 2; the "
       "gateway will not run with this line"},
      {"grp2lst", "List local.g\n", 1,
       "refused: a route is 2 tokens (newsgroup, address), this one has 1"},
      {"lst2grp", "List a " + long_token + " local.g\n", 1,
       "refused: its header name is 130 bytes long; a route token holds at most 127"},
      {"lst2grp", "List a To: Local..Gardening\n", 1,
       "refused: 'Local..Gardening' is not a newsgroup name"},
      {"grp2lst", "List local.x a@x|cmd\n", 1,
       "refused: 'a@x|cmd' is not a mail address (local-part@domain, unquoted)"},
      {"grp2lst", "List local.x a@x extra\n", 1,
       "refused: a route is 2 tokens (newsgroup, address), and more follows them"},
      {"lst2grp", "List garden@x To local.g\n", 1,
       "its header name 'To' has no colon: it matches only a line that begins with 'To' and "
       "white space, like the envelope's 'From ', never a header line"},
      {"lst2grp", "ClearSubject On\n", 1,
       "ignored: clearsubject takes only 'Yes' (in any case); 'On' changes nothing"},
      {"grp2lst", "Log yes\n", 1, "ignored: log takes only 'syslog' (in any case)"},
      {"lst2grp", "Msg2Echo inews\nMsg2Echo post-news\n", 1,
       "overridden: line 2 sets it again, and counts"},
      {"grp2lst", "List local.g a@x\nRMail sendmail\nList local.g b@x\n", 1,
       "never taken: the route of line 3 is tried before it and takes every line that it would"},
      {"lst2grp", "List a To: g\nList a To: h\n", 1, "never taken: the route of line 2"},
      {"lst2grp", "; " + std::string(4100, 'c') + "\n", 1,
       "cut: longer than 4097 characters, and what follows is read as a line of its own"},
      {"lst2grp", "; " + std::string(4095, 'c') + "List a To: g\n", 1,
       "(after the cut at 4097 characters) route, tried 1st of 1"},
      {"lst2grp", "ClearSubject yes\x1a; the rest\nList a To: g\n", 1,
       "a byte 26 ends the file here; not read after it: '; the rest'"},
      {"lst2grp", "ClearSubject yes\x1a\nList a To: g\n", 2,
       "not read: after the byte 26 on line 1: 'List a To: g'"},
      {"lst2grp", " = ; what\n", 1, "ignored: holds no key: ' = ; what'"},
      {"lst2grp", "Gather 5\nGather 6\n", 1, "overridden: line 2 sets it again, and counts"},
      {"grp2lst", "JournalDays 3\nJournalDays 4\n", 1,
       "overridden: line 2 sets it again, and counts"},
      {"lst2grp", "Gateway a.example\nGateway b.example\n", 1,
       "overridden: line 2 sets it again, and counts"},
      {"lst2grp", "NewsServer a.example\nNewsServer b.example\n", 1,
       "overridden: line 2 sets it again, and counts"},
      {"grp2lst", "NewsPort 119\nNewsServer a\nNewsPort 563\n", 1,
       "overridden: line 3 sets it again, and counts"},
  };
  for (const Mistake& mistake : mistakes) {
    // Some rows hold a line of over 4000 characters, so the trace shows no more than the first 80.
    // A shorter configuration is shown whole.
    SCOPED_TRACE(mistake.config.substr(0, 80));
    Sandbox sandbox;
    fs::path config = sandbox.root() / "gateway.cfg";
    write_file(config, mistake.config);
    // The file is called gateway.cfg for both gateways, so it is the argument, and not the file's
    // name, that says whose rules apply.
    Outcome outcome = run_listgate(sandbox, {"check", mistake.gateway, config.string()});
    // Status 1 is expected of each row, whether its line is refused, ignored, overridden, never
    // taken or merely cut.
    EXPECT_EQ(outcome.status, 1) << outcome.output << outcome.error_output;
    EXPECT_NE(line_of(outcome.output, config, mistake.line).find(mistake.reason), std::string::npos)
        << outcome.output;
  }
}

// What the programs that read a configuration refuse, check refuses on the
// same line and for the same reason: the gateway's own keys, and the news
// server's, which lst2grp-post (lst2grp.cfg) and listgate pull (grp2lst.cfg)
// read.
TEST(ListgateCheck, RefusesEachLineThatTheProgramsRefuse) {
  const struct {
    const char* gateway;
    // The rows with a NUL byte use the s suffix, which keeps the literal's full length. Without it
    // the string would end at the NUL, and neither the byte nor what follows it would reach the
    // file. The expected reasons quote the text before the NUL with the key in lower case and the
    // value as written.
    std::string config;
    std::size_t line;
    std::string reason;
    bool gateway_refuses;  // the gateway itself, beside the program that reads the News* keys
  } cases[] = {
      {"lst2grp", "NewsPort abc\n", 1, "'abc' is not a port number (1 to 65535)", false},
      {"lst2grp", "NewsTLS maybe\n", 1, "'maybe' is not No, STARTTLS or Implicit", false},
      {"lst2grp", "NewsServer a/b\n", 1, "'a/b' is not a host name or address", false},
      {"lst2grp", "NewsUser gate\n", 1, "NewsUser is set but no NewsPasswordFile", false},
      {"lst2grp", "NewsTimeout 0\n", 1, "'0' is not a number of seconds greater than 0", false},
      {"grp2lst", "List local.g a@x\nNewsMethod GET\n", 2, "'GET' is not POST or IHAVE", false},
      {"grp2lst", "List local.g a@x\nNewsPort 70000\n", 2, "'70000' is not a port number", false},
      {"lst2grp", "List a To: local.gar\0dening\n"s, 1,
       "a NUL byte follows 'list a To: local.gar': no line may hold one", true},
      {"grp2lst", "List local.gar\0dening a@x\n"s, 1,
       "a NUL byte follows 'list local.gar': no line may hold one", true},
      {"grp2lst", "List local.g a@x\n\0RMail sh\n"s, 2, "a NUL byte follows ''", true},
      {"lst2grp", "JournalDays 0\n", 1, "'0' is no count of days from 1 to 3650", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Sandbox sandbox;
    // The gateway and lst2grp-post are started below without being told of a configuration, so the
    // file has to lie in the sandbox's bin directory under the gateway's own name.
    const fs::path config = sandbox.bin() / (std::string(c.gateway) + ".cfg");
    // The common gateway lines go after the row's own text, so that the line numbers in the table
    // remain those of the file.
    write_file(config, c.config + kTestGateway);
    Outcome checked = run_listgate(sandbox, {"check", c.gateway, config.string()});
    EXPECT_EQ(checked.status, 1) << checked.output << checked.error_output;
    EXPECT_NE(line_of(checked.output, config, c.line).find("refused: " + c.reason),
              std::string::npos)
        << checked.output;
    // Keys that do not go together are the whole file's, and name no line.
    const bool mismatch = c.reason.starts_with("NewsUser is set");
    const std::string refusal =
        (mismatch ? "" : "line " + std::to_string(c.line) + ": ") + c.reason;
    // An lst2grp configuration is read by lst2grp-post, which gets an article on standard input,
    // and a grp2lst one by a single round of listgate pull. The gateway's name is made a
    // std::string first because == on two const char pointers would compare addresses, not text.
    RunResult reader =
        std::string(c.gateway) == "lst2grp"
            ? sandbox.run(sandbox.install(LST2GRP_POST_PATH, "lst2grp-post"),
                          {.standard_input = "Newsgroups: local.g\n\nbody\n"})
            : sandbox.run(LISTGATE_PATH, {.arguments = {"pull", "--once", "-c", config.string(),
                                                        "-d", sandbox.work().string()}});
    EXPECT_EQ(reader.status, 75);
    EXPECT_NE(reader.error_output.find(refusal), std::string::npos) << reader.error_output;
    // The default commands as stand-ins: a host need not have them.
    sandbox.install_recorder({"msg2echo", "rmail"});
    RunResult gateway = sandbox.run(
        sandbox.install(std::string(c.gateway) == "lst2grp" ? LST2GRP_PATH : GRP2LST_PATH,
                        c.gateway),
        {.standard_input = "Newsgroups: local.g\nTo: a\n\nbody\n"});
    // Both sides are truth values, so a row whose News* line is wrong passes with any gateway
    // status other than 75. The exact status is left open, since several of those rows hold no
    // route for the article.
    EXPECT_EQ(gateway.status == 75, c.gateway_refuses) << gateway.error_output;
  }
}

// As postmap makes a table, a check by the one who writes the configuration
// makes its compiled routes beside it, which a gateway's runs may not be
// allowed to write there; never of one that the gateway refuses.
TEST(ListgateCheck, MakesTheCompiledRoutesOfAConfigurationThatTheGatewayTakes) {
  const struct {
    const char* gateway;
    std::string config;
    // An unknown key is ignored and the compiled routes are still made, but a route with a bad
    // newsgroup name is refused and leaves none.
    bool made;
  } cases[] = {
      {"lst2grp", "List <g.example.org> List-Id: local.g\n", true},
      {"grp2lst", "List local.g g@x.example\n", true},
      {"lst2grp", "List <g.example.org> List-Id: local.g\nNoSuchKey x\n", true},
      {"lst2grp", "List <g.example.org> List-Id: not/a/group\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Sandbox sandbox;
    const fs::path config = sandbox.bin() / (std::string(c.gateway) + ".cfg");
    write_file(config, c.config + kTestGateway);
    // Written some moments before, as by hand.
    ::usleep(200'000);
    // The outcome is not looked at, because the status differs between rows that do make the file:
    // the one with NoSuchKey has a line that is not used.
    run_listgate(sandbox, {"check", c.gateway, config.string()});
    // The compiled routes take the configuration's full name with ".routes" after it, as in
    // lst2grp.cfg.routes. For a path that does not exist is_regular_file returns false, so the
    // same comparison serves the rows where nothing may be made.
    EXPECT_EQ(fs::is_regular_file(config.string() + ".routes"), c.made);
  }
}

TEST(ListgateCheck, EveryLineOfAGoodConfigurationIsUsedAndShownWithV) {
  Sandbox sandbox;
  fs::path config = sandbox.root() / "lst2grp.cfg";
  // The lines end in CR LF, and the last has no line end but a byte 26. Neither may show up in a
  // value: the reports below must say 'local.g' and 'syslog' exactly. With nothing after it, the
  // byte 26 brings no complaint. The eight lines are one comment, one empty line, two routes and
  // four settings, which are the counts in the closing line.
  write_file(config,
             "; routes\r\n\r\nList garden@x To: local.g\r\nList [g] Subject: local.g\r\n"
             "RequireSender local.g garden-bounces*@x\r\nClearSubject YES\r\nMsg2Echo inews -h\r\nLog syslog\x1a");
  // Without -v, only what the gateway takes from the file, and the count.
  Outcome outcome = run_listgate(sandbox, {"check", "lst2grp", config.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(line_of(outcome.output, config, 1), "");
  EXPECT_EQ(line_of(outcome.output, config, 2), "");
  EXPECT_NE(line_of(outcome.output, config, 3), "");
  EXPECT_TRUE(outcome.output.ends_with(
      config.string() +
      ": 2 routes, 4 settings, 0 lines not used as written; 2 comment or empty lines (-v shows "
      "them)\n"))
      << outcome.output;

  outcome = run_listgate(sandbox, {"check", "-v", "lst2grp", config.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with(": 2 routes, 4 settings, 0 lines not used as written\n"))
      << outcome.output;
  const std::string expected[] = {
      "comment line",
      "empty line",
      "route, tried 2nd of 2: match text 'garden@x', header name 'To:', newsgroup 'local.g'",
      "route, tried 1st of 2: match text '[g]', header name 'Subject:', newsgroup 'local.g'",
      "setting: requiresender 'local.g garden-bounces*@x'",
      "setting: clearsubject 'YES'",
      "setting: msg2echo 'inews -h'",
      "setting: log 'syslog'",
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(line_of(outcome.output, config, i + 1), expected[i]);
  }
}

// The installed layout: the program in libexec/listgate, linked from bin,
// and its configuration a link beside it to etc/listgate.
TEST(ListgateCheck, WithoutConfigurationReadsWhatTheInstalledGatewayReads) {
  Sandbox sandbox;
  fs::path programs = sandbox.root() / "libexec" / "listgate";
  fs::path settings = sandbox.root() / "etc" / "listgate";
  fs::create_directories(programs);
  fs::create_directories(settings);
  fs::copy_file(LST2GRP_PATH, programs / "lst2grp");
  // A relative link is resolved from the directory that holds it, so this target goes up from bin
  // and the one for the configuration below goes up two levels from libexec/listgate. Moving
  // either directory means changing the targets as well.
  fs::create_symlink("../libexec/listgate/lst2grp", sandbox.bin() / "lst2grp");
  write_file(settings / "lst2grp.cfg", "List garden@x To: local.g\nLists x\n" + kTestGateway);
  fs::create_symlink("../../etc/listgate/lst2grp.cfg", programs / "lst2grp.cfg");

  Outcome outcome = run_listgate(sandbox, {"check", "lst2grp"});
  EXPECT_EQ(outcome.status, 1) << outcome.error_output;
  // The first output line follows the whole chain: the link found on PATH, the program file behind
  // it, the configuration beside that file and the file which that link leads to. It shows that
  // the configuration is looked for beside the real program and not beside the link in bin.
  EXPECT_TRUE(outcome.output.starts_with(
      "lst2grp on PATH is " + (sandbox.bin() / "lst2grp").string() + ", whose program file is " +
      (programs / "lst2grp").string() + ": it reads " + (programs / "lst2grp.cfg").string() +
      ", which is " + (settings / "lst2grp.cfg").string() + "\n"))
      << outcome.output;
  // Reports carry the path as the gateway opens it, beside the program, and not the target in
  // etc/listgate, so line_of has to be given that path.
  EXPECT_EQ(line_of(outcome.output, programs / "lst2grp.cfg", 2),
            "ignored: unknown key 'lists' (did you mean List?)");

  outcome = run_listgate(sandbox, {"explain", "lst2grp"}, "To: garden@x\n\nbody\n");
  EXPECT_EQ(outcome.status, 0) << outcome.error_output;
  EXPECT_NE(outcome.output.find("routed by the route of configuration line 1, which matched "
                                "header line 1"),
            std::string::npos)
      << outcome.output;
}

struct Explained {
  const char* gateway;
  std::string config;
  std::string message;
  // Each text is looked for on its own, and the order among them is not checked. Literals that
  // follow one another without a comma form one text, which also pins down that its lines come
  // directly after each other.
  std::vector<std::string> says;
};

TEST(ListgateExplain, SaysWhatTheGatewayDoesWithEachLine) {
  const Explained cases[] = {
      {"lst2grp", "List [g] Subject: local.g\nList garden@x To: local.g\nClearSubject yes\n",
       "From x Tue\nSubject: [g] Hi\nTo: garden@x\n\nTo: body\n",
       {"     1  dropped  From x Tue\n                  (a From line)\n",
        "        inserted Newsgroups: local.g\n     2  changed  Subject: [g] Hi\n"
        "                  written as: Subject: Hi\n"
        "                  (the route of configuration line 1 matches here)\n",
        "     4  empty    the header ends here",
        "  command line: msg2echo -r < lst2grp.tmp   (not run)\n"
        "  exit status: 0 when the command exits 0"}},
      // Every continuation of a field folded over three lines names its first.
      {"lst2grp", "List garden@x To: local.g\n", "Received: a\n b\n c\nTo: garden@x\n\n",
       {"     2  dropped   b\n                  (continues line 1)\n"
        "     3  dropped   c\n                  (continues line 1)\n"}},
      {"lst2grp", "List garden@x To: local.g\nGateway gw.example\n",
       "To: garden@x\nIn-Reply-To: <a@b>\n\nbody\n",
       {"        added    X-Listgate: gw.example mail-to-news   (the gateway's trace)\n"
        "        added    References: <a@b>   (from In-Reply-To)\n"
        "        added    Message-ID: <listgate.DIGEST@gw.example>   (made: a digest of From, "
        "Date, Subject and body)\n"
        "     3  empty    the header ends here"}},
      {"lst2grp", "List garden@x To: local.g\nGather 5\n", "To: garden@x\n\nbody\n",
       {"  gathered: the article waits 5 s in gather/ for the copies that other lists\n"
        "    deliver under its Message-ID, then is posted once with each copy's group in\n",
        "  command line: msg2echo -r < lst2grp.tmp   (not run)\n"}},
      {"lst2grp", "List garden@x To: local.g\n", "To: a,\n garden@x\nSubject: s\n",
       {"  not routed: no route matched",
        "    configuration line 1: 'garden@x' -> local.g\n",
        "        1  To: a,\n        2   garden@x   (continues it: a route never looks here)\n",
        "no empty line: the whole message is header",
        "no 'Newsgroups:' line is inserted, and the message is filed, not posted",
        "  filed in 'refused': no route matched the message; no command runs\n"
        "  exit status: 0 once it is filed; 75 when it cannot be\n"}},
      {"grp2lst", "List local.g a@x\nList local.h b@x\n",
       "Newsgroups:  local.g\nNewsgroups: local.h\r\n\n",
       {"     2  dropped  Newsgroups: local.h\n                  (a Newsgroups: line)\n",
        "  routed by the route of configuration line 1: the article names 'local.g' -> a@x\n",
        "  command line: rmail a@x < grp2lst.tmp   (not run)\n"}},
      {"grp2lst", "List local.g a@x\nList local.h b@x\n", "Newsgroups: local.h,\n local.g\n\n",
       {"  routed by the route of configuration line 1: the article names 'local.g' -> a@x\n"
        "  routed by the route of configuration line 2: the article names 'local.h' -> b@x\n",
        "  command line: rmail a@x b@x < grp2lst.tmp   (not run)\n"}},
      {"grp2lst", "List local.g a@x\nList local.h b@x\n", "Newsgroups: local.x, local.y\n\n",
       {"    configuration line 2: 'local.h' -> b@x\n    configuration line 1: 'local.g' -> a@x\n",
        "  the header's lines of 'Newsgroups:':\n"
        "        1  Newsgroups: local.x, local.y\n",
        "  none: nothing is handed off\n  exit status: 255\n"}},
      {"grp2lst", "List local.g a@x\n", "Newsgroups: local.g\nControl: cancel <a@b>\n\n",
       {"  not routed: a control message (a Control field or a control group) is never mailed to "
        "a list\n",
        "  none: nothing is handed off: a control message"}},
  };
  for (const Explained& c : cases) {
    SCOPED_TRACE(c.message);
    Sandbox sandbox;
    fs::path config = sandbox.root() / "gateway.cfg";
    // A configuration of a host without a domain needs a Gateway.
    write_file(config, c.config.find("Gateway ") == std::string::npos ? c.config + kTestGateway
                                                                     : c.config);
    Outcome outcome = run_listgate(sandbox, {"explain", c.gateway, "-c", config.string()}, c.message);
    // explain exits with 0 even where it tells of a gateway that would end with 255 or file the
    // message, because the status is about the explaining. With --article, tested in ExitStatuses,
    // handing nothing off gives 1.
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    for (const std::string& text : c.says) {
      EXPECT_NE(outcome.output.find(text), std::string::npos) << text << "\nin:\n" << outcome.output;
    }
  }
}

struct StatusCase {
  // "CONFIG", "BAD", "GROUPS", "MISSING", "MESSAGE" stand for files.
  std::vector<std::string> arguments;
  // The table keeps the statuses apart: 1 when check finds a mistake or explain --article would
  // hand nothing off, 2 when a file or gateway cannot be found, read or used, and 64 when the
  // command line itself is wrong.
  int status;
  // Compared with the beginning of standard error, so more may follow, such as the usage text or a
  // path. The empty string is stricter: standard error must then be empty.
  const char* error;  // what standard error must hold; "" for nothing
};

TEST(Listgate, ExitStatuses) {
  // The same BAD file gives 1 with check, whose job is to report it, and 2 with explain --article,
  // which cannot work without a usable configuration. GROUPS ends in 1 because MESSAGE has no
  // Newsgroups: line, so no route of grp2lst matches.
  const StatusCase cases[] = {
      {{"check", "lst2grp", "CONFIG"}, 0, ""},
      {{"check", "lst2grp", "BAD"}, 1, ""},
      {{"check", "lst2grp", "MISSING"}, 2, "Couldn't read configuration file '"},
      {{"check", "grp2lst"}, 2, "Couldn't find grp2lst on PATH\n"},
      {{"explain", "lst2grp", "-c", "CONFIG", "MESSAGE"}, 0, ""},
      {{"explain", "lst2grp", "-c", "CONFIG", "--article", "MESSAGE"}, 0, ""},
      {{"explain", "lst2grp", "-c", "BAD", "--article", "MESSAGE"}, 2,
       "Couldn't use configuration file '"},
      {{"explain", "grp2lst", "-c", "GROUPS", "--article", "MESSAGE"}, 1,
       "grp2lst would hand nothing off: no route matched\n"},
      {{"explain", "lst2grp", "-c", "MISSING", "MESSAGE"}, 2, "Couldn't read configuration file '"},
      {{"explain", "lst2grp", "-c", "CONFIG", "MISSING"}, 2, "Couldn't open input file '"},
      {{}, 64, "No command given\nUsage: listgate check"},
      {{"verify", "lst2grp"}, 64, "Unknown command 'verify'\nUsage:"},
      {{"check"}, 64, "No gateway given to check\n"},
      {{"check", "news2mail"}, 64, "Unknown gateway 'news2mail'\n"},
      {{"explain", "lst2grp", "-x"}, 64, "Unknown option '-x'\n"},
      {{"explain", "lst2grp", "-c"}, 64, "Option '-c' needs a configuration file\n"},
      {{"check", "lst2grp", "CONFIG", "MESSAGE"}, 64, "Unexpected argument '"},
      {{"status", ""}, 64, "An empty MESSAGE-ID names no message\nUsage:"},
      {{"status", "--check", "--silence", "0"}, 64, "Option '--silence' needs a time longer than 0\n"},
      {{"status", "--check", "--silence", "0m"}, 64, "Option '--silence' needs a time longer than 0\n"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const StatusCase& c : cases) {
    Sandbox sandbox;
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      if (argument == "CONFIG" || argument == "BAD" || argument == "GROUPS" ||
          argument == "MISSING" || argument == "MESSAGE") {
        arguments.push_back((sandbox.root() / argument).string());
      } else {
        arguments.push_back(argument);
      }
    }
    write_file(sandbox.root() / "CONFIG", "List a To: g\n" + kTestGateway);
    write_file(sandbox.root() / "BAD", "List a g\n");
    write_file(sandbox.root() / "GROUPS", "List local.g a@x.example\n" + kTestGateway);
    write_file(sandbox.root() / "MESSAGE", "To: a\n\nbody\n");
    SCOPED_TRACE(::testing::PrintToString(arguments));
    Outcome outcome = run_listgate(sandbox, arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.error_output;
    if (*c.error == '\0') {
      EXPECT_EQ(outcome.error_output, "");
    } else {
      EXPECT_TRUE(outcome.error_output.starts_with(c.error)) << outcome.error_output;
    }
    // Neither check nor explain may leave anything in the working directory, such as the .tmp file
    // that the explained command line mentions. The configurations, the message and the captured
    // output lie in the sandbox's root, so they do not disturb this.
    EXPECT_TRUE(list_directory(sandbox.work()).empty());
  }
}

TEST(Listgate, VersionIsTheGatewaysVersion) {
  Sandbox sandbox;
  Outcome outcome = run_listgate(sandbox, {"--version"});
  // PROJECT_VERSION is joined to the text at compile time, so the test and the programs it runs
  // have to be built with the same version.
  EXPECT_EQ(outcome.output, "listgate " PROJECT_VERSION "\nbuilt with lst2grp and grp2lst " PROJECT_VERSION "\n");
}

}  // namespace

namespace {

// status reads what the gateways' own runs wrote to their journals.
TEST(ListgateStatus, SaysWhereAMessageWentAndSummarises) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_PATH, "lst2grp");
  write_file(sandbox.bin() / "lst2grp.cfg",
             "List gardening To: local.gardening\nGateway test.example\n");
  sandbox.install_recorder({"msg2echo"});
  // A run must exit with 0 whichever way its message goes, so the three below differ only in what
  // the journal says: the first is posted, the second matches no route and is filed, and the third
  // already carries the trace of test.example, this configuration's own Gateway, and counts as a
  // loop.
  auto run = [&](const std::string& message) {
    EXPECT_EQ(sandbox.run(program, {.standard_input = message}).status, 0);
  };
  run("To: gardening\nMessage-ID: <posted@x>\n\nbody\n");
  run("To: other\nMessage-ID: <filed@x>\n\nbody\n");
  run("To: gardening\nX-Listgate: test.example news-to-mail\nMessage-ID: <loop@x>\n\nbody\n");
  // An empty directory takes the place of grp2lst's journal, so the summary must say "grp2lst:
  // nothing". Both places are named in each call to status.
  fs::path none = sandbox.root() / "grp2lst";
  fs::create_directories(none);
  const std::vector<std::string> places = {"--lst2grp", sandbox.work().string(), "--grp2lst",
                                           none.string()};
  auto status = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "status");
    arguments.insert(arguments.end(), places.begin(), places.end());
    return run_listgate(sandbox, arguments);
  };

  Outcome posted = status({"<posted@x>"});
  EXPECT_EQ(posted.status, 0);
  // The time of the run cannot be known beforehand, so the line is held by its start, its end and
  // its length. "lst2grp " is 8 characters and " posted newsgroup=local.gardening status=0" with
  // its LF is 43, which leaves 20 of the 71 for the time from "20" to "Z" and no room for anything
  // else.
  EXPECT_TRUE(posted.output.starts_with("lst2grp 20") &&
              posted.output.ends_with("Z posted newsgroup=local.gardening status=0\n") &&
              posted.output.size() == 71)
      << posted.output;
  Outcome filed = status({"<filed@x>"});
  EXPECT_NE(filed.output.find(" filed status=0; filed as " + sandbox.work().string() + "/refused/"),
            std::string::npos)
      << filed.output;
  EXPECT_TRUE(filed.output.ends_with("; no route matched the message\n")) << filed.output;
  EXPECT_EQ(status({"<nowhere@x>"}).status, 1);

  Outcome summary = status({"--since", "1h"});
  EXPECT_EQ(summary.output,
            "lst2grp: 1 filed (no route matched the message), 1 loop, 1 posted\ngrp2lst: nothing\n");
  EXPECT_EQ(status({"--check"}).status, 0);
  // One filed and one looping message make 2, so a limit is reached as soon as the count equals
  // it. The same count gives 1 against --warn and 2 against --critical, while the posted message
  // does not add to it.
  Outcome warning = status({"--check", "--warn", "2"});
  EXPECT_EQ(warning.status, 1);
  EXPECT_TRUE(warning.output.starts_with("LISTGATE WARNING - 2 filed, looping")) << warning.output;
  EXPECT_EQ(status({"--check", "--critical", "2"}).status, 2);
  EXPECT_EQ(status({"--since", "fortnight"}).status, 64);
}

// A Message-ID with a blank, a control byte or a backslash is found as its
// poster wrote it, and as the journal shows it (escaped) where none was
// written so; where both could be meant, the one written so.
TEST(ListgateStatus, FindsAMessageIdAsWrittenAndAsTheJournalShowsIt) {
  Sandbox sandbox;
  fs::path program = sandbox.install(GRP2LST_PATH, "grp2lst");
  write_file(sandbox.bin() / "grp2lst.cfg",
             "List local.gardening gardening@lists.example.org\n"
             "List local.birding birding@lists.example.org\nGateway test.example\n");
  sandbox.install_recorder({"rmail"});
  auto run = [&](const std::string& group, const std::string& id) {
    RunResult result = sandbox.run(
        program, {.standard_input = "From: ann@example.org\nNewsgroups: " + group +
                                    "\nSubject: s\nMessage-ID: " + id + "\n\nbody\n"});
    EXPECT_EQ(result.status, 0) << result.error_output;
  };
  // The second ID holds a literal backslash, x20, and so looks exactly like the journal's escaped
  // form of the first. It goes to another list than the rest, so the list named in the answer
  // tells which of the two was found.
  run("local.gardening", "<a b@x>");
  run("local.birding", "<a\\x20b@x>");
  run("local.gardening", "<c\td@x>");
  run("local.gardening", "<e f@x>");
  struct Case {
    std::string argument;
    int status;
    std::string said;      // the list that it went to
    std::string not_said;  // the other message's
  };
  // "<a\x20b@x>" fits both messages, and the one written so wins: birding. Its own journal form
  // shows the backslash as \x5C and finds it too. "<e\x20f@x>" was written by nobody, so it is
  // read as the escaped "<e f@x>". Two blanks instead of one, or a backslash and a t for the tab,
  // are different IDs and give status 1.
  const Case cases[] = {
      {"<a b@x>", 0, "=gardening@", "=birding@"},
      {"<a\\x20b@x>", 0, "=birding@", "=gardening@"},
      {"<a\\x5Cx20b@x>", 0, "=birding@", "=gardening@"},
      {"<c\td@x>", 0, "=gardening@", "=birding@"},
      {"<c\\x09d@x>", 0, "=gardening@", "=birding@"},
      {"<e f@x>", 0, "=gardening@", "=birding@"},
      {"<e\\x20f@x>", 0, "=gardening@", "=birding@"},
      {"<e  f@x>", 1, "<e  f@x>: in no journal", "=gardening@"},
      {"<c\\td@x>", 1, "<c\\td@x>: in no journal", "=gardening@"},
  };
  fs::path none = sandbox.root() / "grp2lst";
  fs::create_directories(none);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.argument);
    Outcome said = run_listgate(sandbox, {"status", test.argument, "--grp2lst",
                                          sandbox.work().string(), "--lst2grp", none.string()});
    EXPECT_EQ(said.status, test.status) << said.error_output;
    EXPECT_NE(said.output.find(test.said), std::string::npos) << said.output;
    EXPECT_EQ(said.output.find(test.not_said), std::string::npos) << said.output;
  }
}

// Where each copy of a message sent to two lists went, and the article that
// waits for them.
TEST(ListgateStatus, SaysWhereEachGatheredCopyWent) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_PATH, "lst2grp");
  // The gathering time has to outlast both runs and the two looks at the waiting article that
  // follow, or the waiter would post it before they are done.
  write_file(sandbox.bin() / "lst2grp.cfg",
             "List gardening To: local.gardening\nList birding To: local.birding\nGather " +
                 std::to_string(test_gather_seconds()) + "\nGateway test.example\n");
  sandbox.install_recorder({"msg2echo"});
  const std::string id = "<both@x>";
  // Both copies carry the same Message-ID, by which they are gathered, and differ in the To: line
  // that routes them.
  auto copy = [&](const std::string& list) {
    return RunOptions{.standard_input = "To: " + list + "\nMessage-ID: " + id + "\n\nbody\n"};
  };
  auto status = [&] {
    Outcome said = run_listgate(sandbox, {"status", id, "--lst2grp", sandbox.work().string(),
                                          "--grp2lst", sandbox.root().string()});
    EXPECT_EQ(said.status, 0);
    return said.output;
  };
  // The first copy's run sets the article aside and ends; its waiter posts it.
  EXPECT_EQ(sandbox.run(program, copy("birding")).status, 0);
  EXPECT_EQ(sandbox.run(program, copy("gardening")).status, 0);
  std::string waiting = status();
  EXPECT_NE(waiting.find("Z gathered newsgroup=local.gardening status=0; gathered into the "
                         "article for local.gardening,local.birding, to be posted at "),
            std::string::npos)
      << waiting;
  EXPECT_NE(waiting.find("Z waiting newsgroup=local.birding,local.gardening; the article of 2 "
                         "copies in "),
            std::string::npos)
      << waiting;
  auto summary = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"status", "--lst2grp", sandbox.work().string(),
                                         "--grp2lst", sandbox.root().string()});
    return run_listgate(sandbox, arguments);
  };
  // Two copies came in, but just the second counts as gathered; the first is the one whose article
  // waits. After posting, that entry turns from waiting into posted and the gathered one stays.
  EXPECT_EQ(summary({}).output, "lst2grp: 1 gathered, 1 waiting\ngrp2lst: nothing\n");
  // The waiter outlives the run that started it, so the journal may be read for the posted line
  // only after it has ended.
  EXPECT_TRUE(wait_for_gather_waiters(sandbox.work()));
  std::string posted = status();
  EXPECT_NE(posted.find("Z posted newsgroup=local.gardening,local.birding status=0\n"),
            std::string::npos)
      << posted;
  EXPECT_EQ(posted.find(" waiting "), std::string::npos) << posted;
  EXPECT_EQ(summary({"--check"}).status, 0);

  // An article whose run is gone waits past its time until the next run.
  // Under its key, the SHA-256 digest of its Message-ID.
  fs::path left = sandbox.work() / "gather" /
                  "30d62c706e9a849d3f68ee5e00c87aa58d836c13eea5c72acd17114a852643f4";
  fs::create_directories(left);
  // An entry made by hand has no waiter to post it, and its Due lies long past, so it stays where
  // it is and is counted as past its time. The counts of the first article remain beside it in the
  // summary.
  write_file(left / "entry", "Message-ID: <left@x>\nDue: 1000\nNewsgroups-Line: 0 20\n"
                             "Group: local.gardening\n");
  EXPECT_EQ(summary({}).output,
            "lst2grp: 1 gathered, 1 posted, 1 waiting (1 past its time)\ngrp2lst: nothing\n");
  // One article past its time reaches a limit of 1 by itself. The gathered and posted entries do
  // not count, as the 1 in the warning shows.
  Outcome check = summary({"--check", "--warn", "1"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(check.output.starts_with("LISTGATE WARNING - 1 filed, looping, from robots, too "
                                       "late, failed or waiting past their time - "))
      << check.output;
}

}  // namespace

namespace {

// What check says of the proof keys: a route that requires none is warned
// of, a secret is shown by its first two bytes only, a proof for a group
// that no route posts to is not used; explain says which proof was given.
TEST(ListgateCheck, ProofKeysAndRoutesWithoutProof) {
  Sandbox sandbox;
  fs::path config = sandbox.root() / "lst2grp.cfg";
  // local.g has a secret and a sender pattern and gets no warning, local.h has no proof and gets
  // one, and local.other has a proof but no route. The four settings in the closing count are the
  // three proof keys and Gateway.
  write_file(config,
             "List <g.lists.x> List-Id: local.g\n"
             "List <h.lists.x> List-Id: local.h\n"
             "RequireSecret local.g k7q2xw9zab\n"
             "RequireSender local.g g+bounces-*@lists.x\n"
             "RequireSignature local.other lists.x\n"
             "Gateway test.example\n");
  Outcome outcome = run_listgate(sandbox, {"check", "lst2grp", config.string()});
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_EQ(outcome.output.find("k7q2xw9zab"), std::string::npos) << outcome.output;
  EXPECT_EQ(line_of(outcome.output, config, 1),
            "route, tried 2nd of 2: match text '<g.lists.x>', header name 'List-Id:', "
            "newsgroup 'local.g'");
  EXPECT_EQ(line_of(outcome.output, config, 2),
            "route, tried 1st of 2: match text '<h.lists.x>', header name 'List-Id:', "
            "newsgroup 'local.h'; warning: no proof that the list sent the message "
            "(RequireSecret, RequireSender or RequireSignature 'local.h' ...): anyone who "
            "knows the gateway's address can post as the list");
  EXPECT_EQ(line_of(outcome.output, config, 3), "setting: requiresecret 'local.g k7...'");
  EXPECT_EQ(line_of(outcome.output, config, 5),
            "setting: requiresignature 'local.other lists.x'; ignored: no route posts to "
            "'local.other'");
  EXPECT_TRUE(outcome.output.ends_with(
      ": 2 routes, 4 settings, 1 line not used as written, 1 warning\n"))
      << outcome.output;

  const std::string message = "List-Id: <g.lists.x>\n\nbody\n";
  // run_listgate sets nothing but PATH in the environment, and this run needs the envelope's
  // addresses there, so the options are filled in by hand. PATH can be left out because the
  // configuration is named with -c.
  RunOptions options;
  options.arguments = {"explain", "lst2grp", "-c", config.string()};
  options.standard_input = message;
  options.environment = {{"RECIPIENT", "gw+k7q2xw9zab@news.x"}, {"SENDER", "a@evil.x"}};
  options.standard_output_file = sandbox.root() / "explained";
  RunResult result = sandbox.run(LISTGATE_PATH, options);
  EXPECT_EQ(result.status, 0) << result.error_output;
  std::string explained = read_file(sandbox.root() / "explained");
  // One proof given does not make up for one that is missing: the route matches and the secret is
  // right, yet the message is filed in 'refused' because of its sender. The text is searched for
  // as one block, so the order of the proofs and the hand-off right after them are tested too.
  EXPECT_NE(explained.find("proof that the list sent it:\n"
                           "  the envelope recipient's secret (RequireSecret): given\n"
                           "  the envelope sender g+bounces-*@lists.x (RequireSender): not "
                           "given: the envelope sender 'a@evil.x' is not 'g+bounces-*@lists.x'\n"
                           "hand-off:\n"
                           "  filed in 'refused': not from the list: the envelope sender "
                           "'a@evil.x' is not 'g+bounces-*@lists.x'; no command runs\n"),
            std::string::npos)
      << explained;
}

}  // namespace
