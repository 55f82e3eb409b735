// Loops, repeats and robots stop at the gateway, and the journal says what
// became of each message.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

// The route's match text is what kListId carries, so a message built from the two would be posted.
// An empty command list in these tests therefore means that the gateway stopped the message, not
// that no route was found.
const std::string kListConfig =
    "List <gardening.lists.example.org> List-Id: local.gardening\n" + kTestGateway;
// Ends in a line feed so that a case can append its own header lines straight after it.
const std::string kListId = "List-Id: Gardening <gardening.lists.example.org>\n";
// The order differs from lst2grp's routes: here the newsgroup comes first and the list's address
// second.
const std::string kGroupConfig =
    "List local.gardening gardening@lists.example.org\n" + kTestGateway;

// One whole run of the program on this configuration and message; the outcome holds its exit
// status and error output, the commands it ran, the article it handed off and what it filed.
GatewayOutcome run_lst2grp(const std::string& config, const std::string& message) {
  return run_gateway_program(LST2GRP_PATH, "lst2grp", {config, message});
}
GatewayOutcome run_grp2lst(const std::string& config, const std::string& message) {
  return run_gateway_program(GRP2LST_PATH, "grp2lst", {config, message});
}

// Each gateway knows its own mark from the other direction, and only its own.
TEST(Loops, EachGatewayFilesWhatCarriesItsOwnMarkFromTheOtherWay) {
  struct Case {
    std::string name;
    bool lst2grp;
    std::string header;
    bool loop;
  };
  // The mark counts in any case of letters, but only with this site's name and the other gateway's
  // direction. In Path the name must stand just before the last entry with another entry ahead of
  // it: news.example!test.example!not-for-mail is a loop, while test.example!not-for-mail has
  // nothing ahead and news.example!test.example!a.example!not-for-mail has an entry in between.
  // The comparison takes the whole entry, so test.example.org is another name.
  const Case cases[] = {
      {"a mail that grp2lst sent, back from the list", true,
       "X-Listgate: test.example news-to-mail\n", true},
      {"in another case", true, "x-listgate: TEST.EXAMPLE News-To-Mail\n", true},
      {"another site's gateway", true, "X-Listgate: other.example news-to-mail\n", false},
      {"lst2grp's own mark the same way", true, "X-Listgate: test.example mail-to-news\n", false},
      {"an article that lst2grp made, fed back", false,
       "X-Listgate: test.example mail-to-news\n", true},
      {"its name in Path, from the posting command", false,
       "Path: news.example!test.example!not-for-mail\n", true},
      {"another name in Path", false, "Path: news.example!test.example.org!not-for-mail\n", false},
      // A news server of the gateway's name (the host's) writes its own entry
      // first: an article posted to it or passed on by it is no loop.
      {"a server of its name, posted to", false, "Path: test.example!not-for-mail\n", false},
      {"a server of its name on the way", false,
       "Path: news.example!test.example!a.example!not-for-mail\n", false},
      {"grp2lst's own mark the same way", false, "X-Listgate: test.example news-to-mail\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both messages carry what their configuration routes on, a List-Id for lst2grp and a
    // Newsgroups line for grp2lst, so the case's header alone decides between handing off and
    // filing.
    GatewayOutcome outcome =
        c.lst2grp ? run_lst2grp(kListConfig, kListId + c.header + "Subject: s\n\nbody\n")
                  : run_grp2lst(kGroupConfig, "Newsgroups: local.gardening\n" + c.header +
                                                  "Subject: s\n\nbody\n");
    // What is no loop must be handed off exactly once and leave nothing filed; the checks further
    // down are for loops only.
    if (!c.loop) {
      EXPECT_EQ(outcome.commands.size(), 1u) << outcome.error_output;
      EXPECT_TRUE(outcome.filed.empty());
      continue;
    }
    // The two programs end differently on a loop: lst2grp with 0, as for other mail it files,
    // grp2lst with 255.
    EXPECT_EQ(outcome.status, c.lst2grp ? 0 : 255);
    EXPECT_TRUE(outcome.commands.empty());
    ASSERT_EQ(outcome.filed.size(), 1u);
    EXPECT_TRUE(outcome.filed_reason.starts_with("loop: ")) << outcome.filed_reason;
    // The closing quote belongs to the name of the filed copy, so this finds the reason right
    // after that name in the error output.
    EXPECT_NE(outcome.error_output.find("': loop: "), std::string::npos) << outcome.error_output;
  }
}

// Mail that a program sent on its own is filed, unless PostRobots says to
// post it.
TEST(Robots, MailFromRobotsIsFiled) {
  // Each field is paired with whether it marks a robot. The near misses matter as much as the
  // hits: Auto-Submitted with the value no, a Return-Path that holds an address, a multipart type
  // other than report, and Precedence: list, which ordinary list mail carries, must all still be
  // posted.
  const std::pair<std::string, bool> cases[] = {
      {"Auto-Submitted: auto-replied\n", true},
      {"AUTO-SUBMITTED : auto-generated\n", true},
      {"Auto-Submitted: no\n", false},
      {"Return-Path: <>\n", true},
      {"Return-Path: <owner@lists.example.org>\n", false},
      {"Content-Type: multipart/report; report-type=delivery-status;\n boundary=x\n", true},
      {"Content-Type: multipart/mixed; boundary=x\n", false},
      {"Precedence: junk\n", true},
      {"Precedence: list\n", false},
  };
  for (const auto& [field, robot] : cases) {
    SCOPED_TRACE(field);
    const std::string message = kListId + field + "Subject: s\n\nbody\n";
    GatewayOutcome outcome = run_lst2grp(kListConfig, message);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.commands.size(), robot ? 0u : 1u) << outcome.error_output;
    if (robot) {
      ASSERT_EQ(outcome.filed.size(), 1u);
      // The reason quotes the first line of the field only. For the multipart/report case, whose
      // field is folded, it ends at "report-type=delivery-status;" and leaves out the boundary
      // line.
      EXPECT_EQ(outcome.filed_reason,
                "robot: a program sent it on its own (" + field.substr(0, field.find('\n')) + ")");
    }
    // The same message again with PostRobots on: robot or not, it must now be posted once.
    GatewayOutcome posted = run_lst2grp(kListConfig + "PostRobots yes\n", message);
    EXPECT_EQ(posted.commands.size(), 1u);
  }
}

// The value of the header's one-line Message-ID field.
std::string message_id_of(const std::string& article) {
  // The line feed is part of the search so that an X-Original-Message-ID line is not taken for the
  // article's own. A field at the very start has no line feed before it and is tried first.
  std::size_t at = article.starts_with("Message-ID: <") ? 0 : article.find("\nMessage-ID: <");
  // An article without such a field, or with its value on a continuation line, gives an empty
  // string, which is_made_id turns down.
  if (at == std::string::npos) return "";
  std::size_t start = article.find('<', at);
  return article.substr(start, article.find('\n', start) - start);
}

// Whether `id` is one that the gateway test.example made.
bool is_made_id(const std::string& id) {
  // A made id is 10 bytes of start, 16 digits and 14 bytes of end, 40 in all.
  const std::string start = "<listgate.", end = "@test.example>";
  // The length is compared first, so start and end cannot overlap and exactly 16 bytes lie between
  // them.
  if (id.size() != start.size() + 16 + end.size() || !id.starts_with(start) || !id.ends_with(end)) {
    return false;
  }
  return id.substr(start.size(), 16).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A message without a valid Message-ID gets one made from what identifies
// it, the same for the same message; a thread keeps its References.
TEST(MessageIds, MadeFromTheMessageAndTheGatewaysName) {
  // Holds no Message-ID and no empty line yet, so each run below can add further header fields
  // before it closes the header.
  const std::string head = kListId + "From: Ann <ann@example.org>\nDate: Thu, 24 Dec 2026\n"
                                     "Subject: Seeds\n";
  GatewayOutcome first = run_lst2grp(kListConfig, head + "\nbody\n");
  GatewayOutcome again = run_lst2grp(kListConfig, head + "\nbody\n");
  GatewayOutcome other_body = run_lst2grp(kListConfig, head + "\nanother body\n");
  // Written out in full because the date, the one thing that differs from head, stands in its
  // middle.
  GatewayOutcome other_date =
      run_lst2grp(kListConfig, kListId + "From: Ann <ann@example.org>\nDate: Fri, 25 Dec 2026\n"
                                         "Subject: Seeds\n\nbody\n");
  std::string id = message_id_of(first.handed_off);
  EXPECT_TRUE(is_made_id(id)) << id;
  EXPECT_EQ(message_id_of(again.handed_off), id);
  EXPECT_NE(message_id_of(other_body.handed_off), id);
  EXPECT_NE(message_id_of(other_date.handed_off), id);
  // Long enough that the digits stand in a buffer already written out.
  const std::string long_body(600 * 1024, 'x');
  GatewayOutcome large = run_lst2grp(kListConfig, head + "\n" + long_body + "\n");
  EXPECT_TRUE(is_made_id(message_id_of(large.handed_off)));
  // Sixteen zeros would pass is_made_id, as 0 is a hexadecimal digit, so a run of zeros has to be
  // ruled out separately.
  EXPECT_EQ(message_id_of(large.handed_off).find("0000000000000000"), std::string::npos);
  EXPECT_NE(message_id_of(large.handed_off), id);

  // An invalid one stays for the reader; a valid one is the article's.
  GatewayOutcome invalid = run_lst2grp(kListConfig, head + "Message-ID: no-brackets@x\n\nbody\n");
  EXPECT_NE(invalid.handed_off.find("\nX-Original-Message-ID: no-brackets@x\n"), std::string::npos);
  // The same id as for the message without the field: an invalid Message-ID has no part in what
  // the made one is computed from.
  EXPECT_EQ(message_id_of(invalid.handed_off), id);
  GatewayOutcome valid = run_lst2grp(kListConfig, head + "Message-ID: <a@b>\n\nbody\n");
  EXPECT_EQ(message_id_of(valid.handed_off), "<a@b>");
  // With a valid id nothing may be made, neither as the Message-ID nor elsewhere in the article.
  EXPECT_EQ(valid.handed_off.find("listgate."), std::string::npos);

  // As Exchange writes it: the value on a continuation line.
  // It stays for the reader as it was, and the value, unfolded, is the
  // article's Message-ID.
  GatewayOutcome folded = run_lst2grp(kListConfig, head + "Message-ID:\n <f@b>\nX: y\n\nbody\n");
  // The List-Id line is the first of the header and the one that matches, so the Newsgroups line
  // comes before it. The unfolded Message-ID is put at the header's end, after the fields that
  // came with the message.
  EXPECT_EQ(without_added_lines(folded.handed_off),
            "Newsgroups: local.gardening\n" + head +
                "X-Original-Message-ID:\n <f@b>\nX: y\nMessage-ID: <f@b>\n\nbody\n");
  EXPECT_EQ(folded.handed_off.find("listgate."), std::string::npos);
  GatewayOutcome folded_invalid =
      run_lst2grp(kListConfig, head + "Message-ID:\n\tno brackets\n\nbody\n");
  EXPECT_NE(folded_invalid.handed_off.find("\nX-Original-Message-ID:\n\tno brackets\n"),
            std::string::npos);
  EXPECT_EQ(message_id_of(folded_invalid.handed_off), id);

  // In-Reply-To holds two ids with a comment between them; the last one, <a@b>, becomes the
  // References line.
  GatewayOutcome reply = run_lst2grp(
      kListConfig, head + "Message-ID: <r@b>\nIn-Reply-To: <x@y> (Ann's) <a@b>\n\nbody\n");
  std::string added;
  without_added_lines(reply.handed_off, &added);
  // Compared as a whole, so this also shows that no other line was added, a made Message-ID among
  // them.
  EXPECT_EQ(added, "X-Listgate: test.example mail-to-news\nReferences: <a@b>\n");
  GatewayOutcome folded_reply =
      run_lst2grp(kListConfig, head + "Message-ID: <r@b>\nIn-Reply-To:\n <a@b>\n\nbody\n");
  without_added_lines(folded_reply.handed_off, &added);
  EXPECT_EQ(added, "X-Listgate: test.example mail-to-news\nReferences: <a@b>\n");
  GatewayOutcome threaded = run_lst2grp(
      kListConfig, head + "Message-ID: <r@b>\nIn-Reply-To: <a@b>\nReferences: <z@q> <a@b>\n\nbody\n");
  without_added_lines(threaded.handed_off, &added);
  // The message has References of its own, so In-Reply-To adds none.
  EXPECT_EQ(added, "X-Listgate: test.example mail-to-news\n");
}

// Runs grp2lst several times in one sandbox, so that a later run finds the journal an earlier one
// wrote. GoogleTest builds a new fixture object for each test, and with it a new sandbox, so no
// journal passes from one test to the next.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = sandbox_.install(GRP2LST_PATH, "grp2lst");
    write_file(sandbox_.bin() / "grp2lst.cfg", kGroupConfig);
    // The recorder stands in for rmail and notes each call; take_hand_off reads what it noted, and
    // set_recorder_status chooses the exit status it gives.
    sandbox_.install_recorder({"rmail"});
  }
  RunResult run(const std::string& message) {
    return sandbox_.run(program_, {.standard_input = message});
  }
  std::vector<std::string> journal_lines() const {
    // The leading colons are needed: the member of the same name hides the harness's function, and
    // without them the call would find only the member, which takes no argument.
    return ::journal_lines(sandbox_.work() / "journal");
  }

  Sandbox sandbox_;
  fs::path program_;
};

TEST_F(Journal, AnArticleFedTwiceIsMailedOnce) {
  const std::string article = "Newsgroups: local.gardening\nMessage-ID: <twice@x>\n\nbody\n";
  RunResult first = run(article);
  EXPECT_EQ(first.status, 0);
  // Taking the hand-off also clears it, so the check after the second run sees that run alone.
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
  RunResult second = run(article);
  // A repeat is no error: the status is 0 although nothing was mailed.
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.error_output, "Not handed off: already mailed (the journal holds it)\n");
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
  std::vector<std::string> lines = journal_lines();
  // The run that mailed nothing has its line in the journal too.
  ASSERT_EQ(lines.size(), 2u);
  // "time=YYYY-MM-DDThh:mm:ssZ " and the rest.
  ASSERT_GT(lines[0].size(), 26u);
  // "time=" takes bytes 0 to 4 and the date 5 to 14, so the T is byte 15; the clock time takes 16
  // to 23, the Z is 24 and the blank 25. The rest therefore starts at 26.
  EXPECT_TRUE(lines[0].starts_with("time=20") && lines[0][15] == 'T' && lines[0][24] == 'Z')
      << lines[0];
  // The size is that of the whole article: 28 bytes of Newsgroups line, 22 of Message-ID line, 1
  // for the empty line and 5 of body make 56.
  EXPECT_EQ(lines[0].substr(26),
            "outcome=mailed message-id=<twice@x> size=56 newsgroup=local.gardening "
            "address=gardening@lists.example.org handoff=exited-0 status=0");
  EXPECT_TRUE(lines[1].find(" outcome=repeat message-id=<twice@x> ") != std::string::npos &&
              lines[1].ends_with(" handoff=none status=0 reason=already mailed"))
      << lines[1];
  // A failed delivery is no delivery: the next run mails it.
  sandbox_.set_recorder_status(75);
  EXPECT_EQ(run("Newsgroups: local.gardening\nMessage-ID: <kept@x>\n\nbody\n").status, 75);
  // Drops the record of the failed attempt, so that the count after the next run is of the second
  // attempt only.
  sandbox_.take_hand_off();
  sandbox_.set_recorder_status(0);
  EXPECT_EQ(run("Newsgroups: local.gardening\nMessage-ID: <kept@x>\n\nbody\n").status, 0);
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
  EXPECT_NE(journal_lines().at(2).find(" outcome=failed "), std::string::npos);
}

TEST_F(Journal, OldDaysGoWhenADayBegins) {
  const fs::path folder = sandbox_.work() / "journal";
  fs::create_directories(folder);
  // Says that <old@x> was mailed, in a file named for a day long past. Had this line still
  // counted, the run below would report a repeat and mail nothing.
  write_file(folder / "20000101", "time=2000-01-01T00:00:00Z outcome=mailed message-id=<old@x> \n");
  write_file(folder / "notes", "not a day\n");
  EXPECT_EQ(run("Newsgroups: local.gardening\nMessage-ID: <old@x>\n\nbody\n").status, 0);
  EXPECT_EQ(sandbox_.take_hand_off().commands.size(), 1u);
  EXPECT_FALSE(fs::exists(folder / "20000101"));
  // Only files named as days are cleared away; another file in the folder stays.
  EXPECT_TRUE(fs::exists(folder / "notes"));
}

// A file where the journal's folder should be: even root cannot make it.
TEST_F(Journal, AJournalThatCannotBeOpenedKeepsTheMessage) {
  write_file(sandbox_.work() / "journal", "not a folder\n");
  RunResult kept = run("Newsgroups: local.gardening\nMessage-ID: <new@x>\n\nbody\n");
  // 75 is the mail system's status for a temporary failure, which tells the caller to try again
  // later.
  EXPECT_EQ(kept.status, 75);
  EXPECT_EQ(kept.error_output,
            "Couldn't make journal folder 'journal': Not a directory; the message is kept\n");
  // The journal is opened before the hand-off. The other order would mail an article that no later
  // run could recognise as a repeat.
  EXPECT_TRUE(sandbox_.take_hand_off().commands.empty());
  // No spooled copy stays behind either, so it is the caller, told by the 75, who still has the
  // message.
  EXPECT_EQ(left_in_work(sandbox_.work()), std::vector<std::string>{});
}

}  // namespace
