// lst2grp as a whole program: what becomes of a message, line by line.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/harness.h"

namespace {

using namespace std::string_literals;

// The tests below come through here or through the two expect functions. GatewayRun is filled by
// position: the configuration, the message, whether the message is given as a file, a number that
// is 0 throughout, and whether to run from the compiled form of the configuration.
GatewayOutcome run_lst2grp(const GatewayRun& run) {
  return run_gateway_program(LST2GRP_PATH, "lst2grp", run);
}

// One row of a table: a configuration, a message, and the article that must come of it. Both
// expect functions use it, so whether the article is to be posted or filed depends on which of
// them gets the row.
struct ArticleCase {
  std::string name;
  std::string config;
  std::string input;
  std::string article;  // what the posting program must get
  // Left out in most rows, which then give the message on standard input. The rows with CR LF
  // lines set it.
  bool input_as_file = false;
};

// Match text, header name with its colon, newsgroup: a To field whose value contains "gardening"
// anywhere sends the message to local.gardening.
const std::string kGardening = "List gardening To: local.gardening\n";
// Ends in a line feed, so that routes can be appended to it.
const std::string kClear = "ClearSubject Yes\n";
// A header line that fills the reader's 8194 bytes, so that what follows it
// on its line comes as a later piece.
const std::string kLongLineStart = "X: " + std::string(8191, 'x');

// Each case's message is posted, its article as given.
void expect_articles(const std::vector<ArticleCase>& cases, bool from_compiled_form = false) {
  for (const ArticleCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayOutcome outcome =
        run_lst2grp({c.config, c.input, c.input_as_file, 0, from_compiled_form});
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    EXPECT_EQ(outcome.error_output, "");
    // Without a Msg2Echo line the command is msg2echo, and the article reaches it on standard
    // input from the spool file.
    EXPECT_EQ(outcome.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
    std::string added;
    // The gateway's own lines are taken out first, the Message-ID it makes included, so the rows
    // need not spell them out.
    EXPECT_EQ(without_added_lines(outcome.handed_off, &added), c.article);
    // Only the start is fixed, because further added lines may follow the mark, depending on the
    // message.
    EXPECT_TRUE(added.starts_with("X-Listgate: test.example mail-to-news\n")) << added;
    EXPECT_TRUE(outcome.filed.empty());
    // The spool file must be gone once the command has succeeded.
    EXPECT_TRUE(outcome.work_directory_empty);
  }
}

// Each case's message matches no route: nothing is posted, and the article
// as given is filed, with one line that says so.
void expect_filed(const std::vector<ArticleCase>& cases, bool from_compiled_form = false) {
  for (const ArticleCase& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayOutcome outcome =
        run_lst2grp({c.config, c.input, c.input_as_file, 0, from_compiled_form});
    // Filing settles the message, so the caller gets 0 and has no reason to bring it again.
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
    EXPECT_TRUE(outcome.commands.empty());
    // Must stop the test on failure, as the next check reads filed[0].
    ASSERT_EQ(outcome.filed.size(), 1u);
    // The filed copy has been through the same rewriting as a posted article, only without a
    // Newsgroups line. That lets the tests of header rewriting use rows with no route at all.
    EXPECT_EQ(without_added_lines(outcome.filed[0]), c.article);
    EXPECT_EQ(outcome.filed_reason, "no route matched the message");
    EXPECT_TRUE(outcome.error_output.starts_with("Filed as 'refused/")) << outcome.error_output;
    EXPECT_TRUE(outcome.error_output.ends_with("': no route matched the message\n"));
    EXPECT_TRUE(outcome.work_directory_empty);
  }
}

TEST(Lst2grp, RoutesInsertOneNewsgroupsLine) {
  // The Newsgroups line goes in before the first header line that matches; later matches add none.
  // Among routes that match the same line the later in the file wins, but the order of the
  // message's lines comes first: in the row with [tag], the Subject line stands before To, so
  // local.by-subject is taken whatever the To route says. A matching To line disappears because To
  // is a delivery field, while a matching Subject stays below the inserted line.
  expect_articles({
      {"the To line that matches is replaced by the Newsgroups line", kGardening,
       "Subject: s\nTo: gardening@example.org\nX: y\n",
       "Subject: s\nNewsgroups: local.gardening\nX: y\n"},
      {"a header whose last line has no line end gets one before the gateway's lines",
       kGardening, "To: gardening\nSubject: s", "Newsgroups: local.gardening\nSubject: s\n"},
      {"a header name matches its field in any case", "List gardening to: local.gardening\n",
       "TO: gardening\n", "Newsgroups: local.gardening\n"},
      {"and with blanks before the field's colon", kGardening, "To : gardening\n",
       "Newsgroups: local.gardening\n"},
      {"match text is looked for only after the name and its white-space byte",
       "List To: To: local.x\n", "To: list\nTo: To:\n", "Newsgroups: local.x\n"},
      {"two routes match one line: the later List line wins",
       "List gardening To: local.first\nList example To: local.second\n",
       "To: gardening@example.org\n", "Newsgroups: local.second\n"},
      {"two routes match different lines: the earlier line decides",
       "List gardening To: local.by-to\nList [tag] Subject: local.by-subject\n",
       "Subject: [tag] x\nTo: gardening\n", "Newsgroups: local.by-subject\nSubject: [tag] x\n"},
      {"several matching lines give one Newsgroups line", kGardening,
       "To: gardening\nTo: gardening\nSubject: x\n", "Newsgroups: local.gardening\nSubject: x\n"},
      {"the subject route sees the tag before it is stripped",
       kClear + "List [garden] Subject: local.gardening\n", "Subject: [garden] Seeds\n",
       "Newsgroups: local.gardening\nSubject: Seeds\n"},
      {"CR LF lines keep CR LF, the inserted line ends in LF", kGardening,
       "Subject: x\r\nTo: gardening\r\nX: y\r\n",
       "Subject: x\r\nNewsgroups: local.gardening\nX: y\r\n", true},
      {"a tab after the header name counts as its white-space byte", kGardening,
       "To:\tgardening\n", "Newsgroups: local.gardening\n"},
  });
  // Each row comes close to a match and must still miss. To and Cc go from the filed copy even
  // though they selected nothing. In the row with the long line the first piece ends exactly at
  // 8194 bytes, so "To: gardening" arrives as if it began a line; it must be treated as part of
  // the X field, neither routed on nor removed.
  expect_filed({
      {"a match in a Cc line only selects nothing", kGardening,
       "Cc: gardening@example.org\nX: y\n", "X: y\n"},
      {"header name without its colon never matches", "List gardening To local.gardening\n",
       "To: gardening\nX: y\n", "X: y\n"},
      {"match text is case-sensitive", kGardening, "To: Gardening\nX: y\n", "X: y\n"},
      {"no route matches: no Newsgroups line", kGardening, "To: other\nSubject: x\n\nbody\n",
       "Subject: x\n\nbody\n"},
      {"a body line never selects the group", kGardening,
       "Subject: x\n\nbody\nTo: gardening\nmore\n", "Subject: x\n\nbody\nTo: gardening\nmore\n"},
      {"a continuation line never matches", kGardening, "X: y\n To: gardening\n",
       "X: y\n To: gardening\n"},
      {"nor does a later piece of a line too long to be read whole", kGardening,
       kLongLineStart + "To: gardening\n", kLongLineStart + "To: gardening\n"},
      {"without routes every message is filed", "", "Subject: x\r\n\r\nbody\r\n",
       "Subject: x\r\n\r\nbody\r\n", true},
  });
}

// Routes of a site of many lists, on their List-Id and their address, that
// none of the cases' messages matches; each case's own routes stand among
// them, before, between and after.
std::string many_routes(int first, int count) {
  // Two routes for each number, so many_routes(0, 300) gives 600 lines, for lists 0 to 299.
  std::string routes;
  for (int i = first; i < first + count; ++i) {
    std::string n = std::to_string(i);
    routes += "List <list" + n + ".example.org> List-Id: local.list" + n + "\n";
    routes += "List list" + n + "@example.org To: local.list" + n + "\n";
  }
  return routes;
}

// Among many routes the one taken is the one that trying each route from the
// last one back takes.
TEST(Lst2grp, RoutesAmongManyAsTriedFromTheLast) {
  // The numbers of before and after do not overlap (0 to 299 and 300 to 599), which makes 1200
  // routes around each case's own.
  const std::string before = many_routes(0, 300);
  const std::string after = many_routes(300, 300);
  // Places a case's routes in the middle of the file. Text joined on in front of the result comes
  // before all the others, text joined on behind it comes last and so wins over every earlier
  // route that matches the same line.
  auto among = [&](const std::string& routes) { return before + routes + after; };
  // From the text, and from the compiled form that a run made of it.
  for (bool from_compiled_form : {false, true}) {
    SCOPED_TRACE(from_compiled_form ? "from the compiled form" : "from the text");
    // Neither the length of a text nor where it stands in the value may decide, only the route's
    // place in the file. In "aababa aab" the text aab is found at bytes 0 and 7 and aba at byte 1;
    // local.aba wins because its List line is the later one, although aab is met first and last. A
    // search that stopped at its first or its longest hit would pick wrongly in one of these rows.
    // Header names are compared without regard to case, so List-Id and list-id routes compete with
    // each other.
    expect_articles({
        {"a List-Id among many", among("List <garden.example.org> List-Id: local.garden\n"),
         "Subject: s\nList-Id: Garden <garden.example.org>\n",
         "Subject: s\nNewsgroups: local.garden\nList-Id: Garden <garden.example.org>\n"},
        {"the same text twice: the later line wins",
         among("List <g.example.org> List-Id: local.first\n") +
             "List <g.example.org> List-Id: local.second\n",
         "List-Id: <g.example.org>\n", "Newsgroups: local.second\nList-Id: <g.example.org>\n"},
        {"a shorter text later in the file wins over a longer one earlier",
         "List <g.example.org> List-Id: local.long\n" + among("List g.ex List-Id: local.short\n"),
         "List-Id: <g.example.org>\n", "Newsgroups: local.short\nList-Id: <g.example.org>\n"},
        {"a longer text later wins over a shorter one earlier",
         "List g.ex List-Id: local.short\n" + among("List <g.example.org> List-Id: local.long\n"),
         "List-Id: <g.example.org>\n", "Newsgroups: local.long\nList-Id: <g.example.org>\n"},
        {"a text that stands twice in the line, and one that begins in another's",
         among("List aab List-Id: local.aab\nList aba List-Id: local.aba\n"),
         "List-Id: aababa aab\n", "Newsgroups: local.aba\nList-Id: aababa aab\n"},
        {"the header name in other case in the file and in the message",
         among("List <g.example.org> LIST-ID: local.garden\n"), "list-id: <g.example.org>\n",
         "Newsgroups: local.garden\nlist-id: <g.example.org>\n"},
        {"a header name written in two cases is one field",
         among("List <g.example.org> List-Id: local.first\n") +
             "List <g.example.org> list-id: local.second\n",
         "List-ID: <g.example.org>\n", "Newsgroups: local.second\nList-ID: <g.example.org>\n"},
        {"the first line that any route matches decides, however late its route",
         among("List garden Subject: local.by-subject\n") + "List <g.example.org> List-Id: local.by-id\n",
         "Subject: garden\nList-Id: <g.example.org>\n",
         "Newsgroups: local.by-subject\nSubject: garden\nList-Id: <g.example.org>\n"},
        {"a one-byte text, at the end of the value", among("List z Subject: local.z\n"),
         "Subject: abcz\n", "Newsgroups: local.z\nSubject: abcz\n"},
        {"the whole value, right after the colon", among("List <g> List-Id: local.g\n"),
         "List-Id:<g>\n", "Newsgroups: local.g\nList-Id:<g>\n"},
        {"a name without its colon takes the envelope's line",
         among("List lists.example.org From local.envelope\n"),
         "From owner@lists.example.org Tue Dec 22 09:14:03 2026\nSubject: s\n",
         "Newsgroups: local.envelope\nSubject: s\n"},
    }, from_compiled_form);
    // The misses must hold among many routes as well: match text is compared with its case, is
    // looked for only in the value and only in the field its route names. A header name without a
    // colon can match the envelope's From line, as above, but not a line that is a field, so the
    // X-From route does not take "X-From : x".
    expect_filed({
        {"a text found only in the field's name and the blank after it",
         among("List Id: List-Id: local.g\n"), "List-Id: x\nX: y\n", "List-Id: x\nX: y\n"},
        {"a text in another case", among("List <G.example.org> List-Id: local.g\n"),
         "List-Id: <g.example.org>\nX: y\n", "List-Id: <g.example.org>\nX: y\n"},
        {"a text of another field", among("List <g.example.org> List-Id: local.g\n"),
         "List-Post: <g.example.org>\nX: y\n", "List-Post: <g.example.org>\nX: y\n"},
        {"a name without its colon on a line that begins a field",
         among("List x From: local.g\nList x X-From local.h\n"), "X-From : x\nX: y\n",
         "X-From : x\nX: y\n"},
    }, from_compiled_form);
  }
}

// A field goes by its name in any case, written with blanks before its
// colon or not, and white space after it or not.
TEST(Lst2grp, DeliveryHeadersGoWithTheirContinuationLines) {
  // With no routes each message is filed, and the filed copy shows the rewriting alone. Received,
  // To, Cc and Precedence go in any spelling, but the envelope line only as "From " in exactly
  // that case, so "from f" stays. The row with NUL bytes needs the s suffix: an ordinary literal
  // would end at its first NUL. In the row with 9000 letters the field passes 8194 bytes, so its
  // end comes as a later piece and must go with the first.
  expect_filed({
      {"envelope line goes, From: stays", "", "From list@example.org Tue\nFrom: a@b\n",
       "From: a@b\n"},
      {"Received with its continuation lines", "",
       "Received: from a\n\tby b\n  for c\nX: y\n", "X: y\n"},
      {"To, Cc, Precedence", "", "To: a\nCc: b\n c\nPrecedence: bulk\nKeep: me\n", "Keep: me\n"},
      {"the empty line after a dropped last header stays", "",
       "X: y\nPrecedence: list\n\nbody\n", "X: y\n\nbody\n"},
      {"so it does with CR LF from a file", "", "X: y\r\nCc: a,\r\n b\r\n\r\nbody\r\n",
       "X: y\r\n\r\nbody\r\n", true},
      {"the empty line after a subject stays", "", "Subject: s\n\nbody\n", "Subject: s\n\nbody\n"},
      {"a field without white space after its colon", "", "To:x\nCc:", ""},
      {"names in any case, blanks before the colon; the envelope only as it is", "",
       "CC: a\nRECEIVED: b\nto: c\nPRECEDENCE: d\nTo\t: e\nfrom f\nFrom : g\n",
       "from f\nFrom : g\n"},
      {"a name with a byte that no name holds is no field", "", "To\xE9: a\nT o: b\n",
       "To\xE9: a\nT o: b\n"},
      {"a vertical tab is white space, after a name and before a continuation", "",
       "Cc:\va\n\vb\nX: y\n\vz\n", "X: y\n\vz\n"},
      {"NUL bytes are ordinary bytes", "", "X: a\0b\nTo: \0\n\0end\n"s, "X: a\0b\n\0end\n"s},
      {"a line too long to be read whole goes with all its pieces", "",
       "To: " + std::string(9000, 'a') + " To: b\nX: y\n", "X: y\n"},
      {"and stays with all of them, whatever a later one begins with", "",
       kLongLineStart + "To: b\nCc: c\nX: y\n", kLongLineStart + "To: b\nX: y\n"},
  });
  // A message with To and TO is no article with a repeated field.
  expect_articles({
      {"every spelling of a delivery field goes", kGardening,
       "To: gardening\nTO: x\nCc: a\ncc: b\n", "Newsgroups: local.gardening\n"},
  });
}

// Only the header is rewritten: a body that looks like a header, a message
// forwarded inline among them, goes out byte for byte.
TEST(Lst2grp, TheBodyPassesUnchanged) {
  // Holds one of everything the header rewriting would touch: an envelope line, Received with a
  // continuation, To, Cc, Precedence, and a Subject with a tag. The To line would also match
  // kGardening's route.
  const std::string forwarded =
      "---------- Forwarded message ----------\n"
      "From owner@lists.example.org Mon Dec 21 10:00:00 2026\n"
      "Received: from a\n\tby b\n"
      "From: Bob <bob@example.com>\n"
      "To: gardening@lists.example.org\n"
      "Cc: carol@example.com\n"
      "Precedence: list\n"
      "Subject: [garden] Seeds\n"
      "\n"
      "From what I have seen, ...\n"
      "\n"
      "  indented\n";
  // The same kinds of line stand in the header and in the body, and only those in the header
  // change. In the CR LF row the inserted line ends in LF, while the empty line and the body keep
  // CR LF.
  expect_articles({
      {"a forwarded header block and From lines in the body", kClear + kGardening,
       "From list@x Tue\nTo: gardening@lists.example.org\nSubject: [garden] Fwd: Seeds\n\n" +
           forwarded,
       "Newsgroups: local.gardening\nSubject: Fwd: Seeds\n\n" + forwarded},
      {"CR LF body from a file", kGardening, "To: gardening\r\n\r\nFrom me\r\nCc: x\r\n",
       "Newsgroups: local.gardening\n\r\nFrom me\r\nCc: x\r\n", true},
  });
  // The first empty line ends the header, even as the very first line of the message. Nothing
  // after it is routed on, removed or stripped.
  expect_filed({
      {"no header line routes, a body line would: no Newsgroups line anywhere", kGardening,
       "Subject: s\nTo: other@x\n\nTo: gardening@lists.example.org\n",
       "Subject: s\n\nTo: gardening@lists.example.org\n"},
      {"a message that begins with an empty line is all body", kClear + kGardening,
       "\nTo: gardening@lists.example.org\nSubject: [garden] x\n",
       "\nTo: gardening@lists.example.org\nSubject: [garden] x\n"},
  });
}

TEST(Lst2grp, SubjectTagIsStrippedWhenAsked) {
  // A tag goes only if its bracket opens right after the colon and one white-space byte, and it
  // takes at most one white-space byte after it along: "[list]  Hello" leaves " Hello". With
  // "[list]\r\n" that byte is the CR, which leaves a bare LF; the LF itself is never taken, or the
  // next line would run into the subject. Only the Subject's first line is looked at. As for the
  // setting, just the value yes, in any case, turns it on, and no later line turns it off.
  expect_filed({
      {"tag, blank, text", kClear, "Subject: [list] Hello\n", "Subject: Hello\n"},
      {"tag directly followed by the text", kClear, "Subject: [list]Hello\n", "Subject: Hello\n"},
      {"two blanks after the tag: one goes", kClear, "Subject: [list]  Hello\n",
       "Subject:  Hello\n"},
      {"tab after Subject: stays", kClear, "Subject:\t[list] Hello\n", "Subject:\tHello\n"},
      {"two blanks before the tag: unchanged", kClear, "Subject:  [list] Hello\n",
       "Subject:  [list] Hello\n"},
      {"no white space after Subject:", kClear, "Subject:[list] Hello\n",
       "Subject:[list] Hello\n"},
      {"no closing bracket", kClear, "Subject: [list Hello\n", "Subject: [list Hello\n"},
      {"two tags: the first goes", kClear, "Subject: [a] [b] Hello\n", "Subject: [b] Hello\n"},
      {"a tag after other text stays", kClear, "Subject: Re: [list] Hello\n",
       "Subject: Re: [list] Hello\n"},
      {"only a tag: the LF stays", kClear, "Subject: [list]\n", "Subject: \n"},
      {"only a tag with CR LF: the CR goes", kClear, "Subject: [list]\r\n", "Subject: \n", true},
      {"a continuation line keeps its tag", kClear, "Subject: [a] x\n [b] y\n",
       "Subject: x\n [b] y\n"},
      {"a subject in any case", kClear, "SUBJECT: [list] x\n", "SUBJECT: x\n"},
      {"a body subject line keeps its tag", kClear, "X: y\n\nSubject: [list] x\n",
       "X: y\n\nSubject: [list] x\n"},
      {"without ClearSubject nothing is stripped", "", "Subject: [list] x\n",
       "Subject: [list] x\n"},
      {"ClearSubject yes in any case", "clearsubject YES\n", "Subject: [l] x\n", "Subject: x\n"},
      {"ClearSubject No, 1, on: no effect", "ClearSubject No\nClearSubject 1\nClearSubject on\n",
       "Subject: [l] x\n", "Subject: [l] x\n"},
      {"a later other value does not clear it", "ClearSubject Yes\nClearSubject No\n",
       "Subject: [l] x\n", "Subject: x\n"},
  });
}

TEST(Lst2grp, ListLinesAndTheirTokens) {
  // The longest token a route may hold. One byte more keeps every message back, as the next test
  // shows with 128.
  const std::string token127(127, 'g');
  expect_articles({
      {"keys in any case", "LIST a To: group.one\n", "To: a\n", "Newsgroups: group.one\n"},
      {"a 127-byte token is taken", "List a To: " + token127 + "\n", "To: a\n",
       "Newsgroups: " + token127 + "\n"},
      {"white space between tokens may be tabs", "List a\tTo:\tgroup.tab\n", "To: a\n",
       "Newsgroups: group.tab\n"},
  });
}

// A List line that cannot be a route as written keeps every message back
// (75) with one line that names it, until it is mended.
TEST(Lst2grp, RouteThatCannotBeAsWrittenKeepsEveryMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"List a To:\n",
       "line 1: a route is 3 tokens (match text, header name, newsgroup), this one has 2"},
      {"ClearSubject Yes\nList a To: group.one extra\n",
       "line 2: a route is 3 tokens (match text, header name, newsgroup), and more follows them"},
      {"List a To: " + std::string(128, 'g') + "\n",
       "line 1: its newsgroup is 128 bytes long; a route token holds at most 127"},
      {"List a To: Local..Gardening\n", "line 1: 'Local..Gardening' is not a newsgroup name"},
      {"List a To: .local/x\nList a To: also.wrong.\n",
       "line 1: '.local/x' is not a newsgroup name"},
      {"List a To: control.cancel\n",
       "line 1: 'control.cancel' is a control group, whose articles a news server carries out"},
      {"List a To: local.ok\nRefused\n", "line 2: 'refused' names no folder"},
  };
  for (const auto& [config, problem] : cases) {
    SCOPED_TRACE(config);
    GatewayOutcome outcome = run_lst2grp({config, "To: a\n", false, 0});
    EXPECT_EQ(outcome.status, 75);
    // Equality and not a search, so exactly one line is written, with the path of the file and a
    // single problem.
    EXPECT_EQ(outcome.error_output, "Couldn't use configuration file '" +
                                        outcome.config_path + "': " + problem + "\n");
    EXPECT_TRUE(outcome.commands.empty());
    // Nothing is filed or left in the work directory: with status 75 the message stays with the
    // caller, who can bring it again once the file is mended.
    EXPECT_TRUE(outcome.filed.empty());
    EXPECT_TRUE(outcome.work_directory_empty);
  }
}

// A configuration added to kGardening, and the complete command lines that must be run for it,
// redirection included.
struct CommandCase {
  std::string name;
  std::string config;
  std::vector<std::string> commands;
};

TEST(Lst2grp, PostingCommandLine) {
  // The rest of the Msg2Echo line is taken with its blanks, and " -r < lst2grp.tmp" is appended.
  // The key counts in any case, and the later of two lines wins. The row with %s%d would come out
  // changed if the configured text were ever used as a format string.
  const CommandCase cases[] = {
      {"default", "", {"msg2echo -r < lst2grp.tmp"}},
      {"configured, with blanks", "Msg2Echo inews -h -O\n", {"inews -h -O -r < lst2grp.tmp"}},
      {"the later of two", "Msg2Echo inews\nmsg2echo post-news\n", {"post-news -r < lst2grp.tmp"}},
      {"percent signs copied", "Msg2Echo post-news %s%d\n", {"post-news %s%d -r < lst2grp.tmp"}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // kGardening comes first so that the message has a route; without one it would be filed and no
    // command run.
    GatewayOutcome outcome = run_lst2grp({kGardening + c.config, "To: gardening\n", false, 0});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.commands, c.commands);
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The last line of the journal of the lst2grp that ran in `work`.
std::string last_journal_line(const fs::path& work) {
  std::vector<std::string> days = journal_days(work / "journal");
  // Returned as text rather than failing here, so that the comparison in the test shows what was
  // wrong.
  if (days.empty()) return "(no journal)";
  std::string text = read_file(work / "journal" / days.back());
  // Drops the line feed that ends the last line, so that the search below finds the one before
  // that line. If the journal has a single line, the search finds nothing, and npos + 1 is 0,
  // which gives the whole text.
  text.pop_back();
  return text.substr(text.find_last_of('\n') + 1);
}

// The journal line's words from "outcome=" on, less the message's own.
std::string journal_words(const std::string& line) {
  // The + 1 steps over the blank before "outcome=". If the word is not there, npos + 1 wraps to 0
  // and the whole line is kept, so "(no journal)" passes through unchanged.
  std::string words = line.substr(std::min(line.size(), line.find(" outcome=") + 1));
  std::size_t id = words.find(" message-id=");
  std::size_t handoff = words.find(" handoff=");
  // Cuts from the blank before "message-id=" to the blank before "handoff=", which leaves for
  // example "outcome=posted handoff=exited-0 status=0". The cases then need not repeat details
  // that are the same in each.
  if (id != std::string::npos && handoff != std::string::npos) words.erase(id, handoff - id);
  return words;
}

// What the posting command says on the pipe that lst2grp gives it becomes
// the journal's outcome, once the command has succeeded, where it is one line
// of a posting's words; anything else leaves the outcome as the exit status
// tells it. lst2grp reads the pipe without waiting for a process that holds
// it, and a command that writes more than it holds is not stopped. The
// command holds the standard descriptors, the spool file's lock and the
// pipe, nothing else of lst2grp's.
TEST(Lst2grp, TakesThePostingCommandsReport) {
  struct Case {
    std::string name;
    std::string command;  // the stand-in's shell lines, after it has read the article
    // What lst2grp itself must exit with: 0, or the command's own 75 in the case that fails.
    int status;
    std::string words;  // of the journal line
  };
  // printf repeats its format for each argument, one line apiece. That is how the case with two
  // lines gets them from one call.
  const std::string say = "printf '%s\\n' ";
  // The command learns the number of the pipe's descriptor from this environment variable.
  const std::string to_pipe = " >&$LISTGATE_OUTCOME_FD";
  // A report counts only as one complete line that lst2grp knows: "duplicate" without its line
  // feed, two lines, or "mailed", which is grp2lst's word, leave it at posted. Of "filed PATH:
  // TEXT" the path becomes filed= and the text reason=. A failing command overrides what it said.
  // In the case that writes 1000000 bytes, "|| true" keeps the script's status at 0 when the pipe
  // takes no more. In the last one, sleep gives up the standard descriptors but still holds the
  // pipe, so a reader waiting for its end would hang for 30 seconds.
  const std::vector<Case> cases = {
      {"nothing said", "", 0, "outcome=posted handoff=exited-0 status=0"},
      {"posted", say + "posted" + to_pipe, 0, "outcome=posted handoff=exited-0 status=0"},
      {"already there", say + "'duplicate 441 435 Duplicate'" + to_pipe, 0,
       "outcome=duplicate handoff=exited-0 status=0 reason=441 435 Duplicate"},
      {"filed", say + "'filed refused/20261224-101355.k2Jd9a: 441 Bad From'" + to_pipe, 0,
       "outcome=filed handoff=exited-0 status=0 filed=refused/20261224-101355.k2Jd9a "
       "reason=441 Bad From"},
      {"garbage", say + "'all went well'" + to_pipe, 0, "outcome=posted handoff=exited-0 status=0"},
      {"another gateway's word", say + "mailed" + to_pipe, 0,
       "outcome=posted handoff=exited-0 status=0"},
      {"two lines", say + "duplicate 'filed x: y'" + to_pipe, 0,
       "outcome=posted handoff=exited-0 status=0"},
      {"no line end", "printf duplicate" + to_pipe, 0, "outcome=posted handoff=exited-0 status=0"},
      {"more than the pipe holds", "yes duplicate | head -c 1000000" + to_pipe + " 2> /dev/null || true", 0,
       "outcome=posted handoff=exited-0 status=0"},
      {"said, then failed", say + "'filed refused/x: y'" + to_pipe + "; exit 75", 75,
       "outcome=failed handoff=exited-75 status=75 error=Command 'post-stand-in -r < lst2grp.tmp' "
       "failed with status 75"},
      {"the pipe held by a process left running",
       say + "duplicate" + to_pipe + "; sleep 30 < /dev/null > /dev/null 2>&1 & echo $! > ../io/left",
       0, "outcome=duplicate handoff=exited-0 status=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so the last journal line and the files under io can only come from this
    // run.
    Sandbox sandbox;
    fs::path program = sandbox.install(LST2GRP_PATH, "lst2grp");
    write_file(sandbox.bin() / "lst2grp.cfg",
               kGardening + kTestGateway + "Msg2Echo post-stand-in\n");
    // The article is read to its end first, then the script notes how many descriptors it holds
    // and whether the one it was told of is a pipe, and only then runs the case's own lines. It
    // looks in /proc, so the test needs Linux.
    write_script(sandbox.bin() / "post-stand-in",
                 "cat > /dev/null\n"
                 "ls /proc/self/fd | wc -l > ../io/descriptors\n"
                 "[ -p /proc/self/fd/$LISTGATE_OUTCOME_FD ] && echo pipe > ../io/report-pipe\n" +
                     c.command + "\n");
    // The message matches kGardening's route and has a valid Message-ID, so it goes straight to
    // the posting command.
    RunResult result = sandbox.run(
        program, {.standard_input = "To: gardening\nMessage-ID: <m@example.org>\n\nbody\n"});
    // Only the last case writes this file, with the process number of its sleep; the process is
    // killed here so that it does not outlive the test.
    if (fs::exists(sandbox.root() / "io" / "left")) {
      ::kill(std::stoi(read_file(sandbox.root() / "io" / "left")), SIGKILL);
    }
    EXPECT_EQ(result.status, c.status) << result.error_output;
    // Shows at once that the report was read, judged and written to the journal with the command's
    // exit status.
    EXPECT_EQ(journal_words(last_journal_line(sandbox.work())), c.words);
    // The standard three, the lock, the pipe, and ls's own listing.
    EXPECT_EQ(read_file(sandbox.root() / "io" / "descriptors"), "6\n");
    // The script writes this file only if its check succeeds, so the variable must name a
    // descriptor that is open and a pipe.
    EXPECT_EQ(read_file(sandbox.root() / "io" / "report-pipe"), "pipe\n");
  }
}

}  // namespace
