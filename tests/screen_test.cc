// grp2lst's screening of posters, as a news server and a mail server run it:
// grp2lst on an article, listgate confirm on the poster's reply through a
// pipe alias, listgate allow, deny and held by the operator. Each case
// checks what reached the list and the poster (the delivery command's runs),
// what was filed, what the journal says and what is left in held/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/store.h"
#include "tests/harness.h"
#include "tests/scripted_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kList = "gardening@lists.example.org";
const std::string kConfig = "List local.gardening " + kList +
                            "\nConfirm *\nConfirmAddress confirm@gw.example\n" + kTestGateway;

// The delivery command: each run's command line and input, a file each.
const std::string kDelivery =
    "n=$(ls \"$MAILS\" | wc -l)\n"
    "file=\"$MAILS\"/$(printf %03d $n)\n"
    "{ printf '%s' rmail; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; cat; } > $file\n";

std::string article(const std::string& from, const std::string& id,
                    const std::string& more = "", const std::string& subject = "Tomatoes") {
  return "From: " + from + "\nNewsgroups: local.gardening\nSubject: " + subject +
         "\nDate: Thu, 24 Dec 2026 10:00:00 +0000\nMessage-ID: <" + id + ">\n" + more +
         "\nSow them in March.\n";
}

struct Mail {
  std::string command;  // "rmail ADDRESS..."
  std::string text;
};

// grp2lst and listgate installed in a sandbox of their own, with the
// delivery command's stand-in.
class Site {
 public:
  explicit Site(const std::string& config = kConfig) {
    grp2lst_ = sandbox_.install(GRP2LST_PATH, "grp2lst");
    listgate_ = sandbox_.install(LISTGATE_PATH, "listgate");
    write_file(sandbox_.bin() / "grp2lst.cfg", config);
    write_script(sandbox_.bin() / "rmail", kDelivery);
    fs::create_directories(mails());
  }

  fs::path mails() const { return sandbox_.root() / "mails"; }
  fs::path journal_folder() const { return sandbox_.work() / "journal"; }

  RunResult post(const std::string& text) {
    return sandbox_.run(grp2lst_, {.standard_input = text, .environment = environment()});
  }
  RunResult listgate(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin() + 1, {"-c", (sandbox_.bin() / "grp2lst.cfg").string(), "-d",
                                             sandbox_.work().string()});
    return listgate_as_given(arguments, input);
  }
  RunResult listgate_as_given(const std::vector<std::string>& arguments,
                              const std::string& input = "") {
    fs::path output = sandbox_.root() / "output";
    RunResult run = sandbox_.run(listgate_, {.arguments = arguments,
                                             .standard_input = input,
                                             .standard_output_file = output,
                                             .environment = environment()});
    output_ = read_file(output);
    return run;
  }
  // What the last listgate run printed.
  const std::string& output() const { return output_; }

  // The runs of the delivery command since the last call.
  std::vector<Mail> take_mails() {
    std::vector<Mail> taken;
    for (const std::string& name : list_directory(mails())) {
      std::string text = read_file(mails() / name);
      std::size_t end = text.find('\n');
      taken.push_back({text.substr(0, end), text.substr(end + 1)});
      fs::remove(mails() / name);
    }
    return taken;
  }

  // The token of a confirmation request: a line of its own, two spaces and
  // 32 hexadecimal digits.
  static std::string token_of(const Mail& request) {
    const std::string_view text = request.text;
    for (std::size_t at = text.find("\n  "); at != std::string_view::npos;
         at = text.find("\n  ", at + 1)) {
      std::string_view line = text.substr(at + 3, 33);
      if (line.size() == 33 && line.back() == '\n' &&
          line.substr(0, 32).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
        return std::string(line.substr(0, 32));
      }
    }
    return "";
  }

  // The journal's lines: the store's files lie beside its day files.
  std::vector<std::string> journal() const {
    std::vector<std::string> lines = journal_lines(journal_folder());
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("time="); });
    return lines;
  }

  std::vector<std::string> outcomes() const {
    std::vector<std::string> words;
    for (const std::string& line : journal()) {
      std::size_t at = line.find(" outcome=") + 9;
      words.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return words;
  }

  std::vector<std::string> held_files() const {
    fs::path held = sandbox_.work() / "held";
    return fs::exists(held) ? list_directory(held) : std::vector<std::string>{};
  }
  std::vector<std::string> filed() const {
    fs::path refused = sandbox_.work() / "refused";
    return fs::exists(refused) ? list_directory(refused) : std::vector<std::string>{};
  }

  // Moves every time that the store holds back by `seconds`: held entries
  // and tokens, as though they had stood that long.
  void age_store(long long seconds) {
    Store store;
    std::string failure;
    ASSERT_TRUE(store.open(journal_folder().string(), true, failure)) << failure;
    std::optional<Store::Transaction> write = store.write(failure);
    ASSERT_TRUE(write) << failure;
    std::vector<std::pair<std::string, std::string>> tokens, held, by_time;
    auto keep = [](auto& into) {
      return [&into](std::string_view key, std::string_view value) {
        into.emplace_back(key, value);
        return true;
      };
    };
    ASSERT_TRUE(write->scan("tokens", "", keep(tokens), failure));
    ASSERT_TRUE(write->scan("held", "", keep(held), failure));
    ASSERT_TRUE(write->scan("held-by-time", "", keep(by_time), failure));
    for (auto& [key, value] : tokens) {
      std::size_t at = value.rfind('\n') + 1;
      value = value.substr(0, at) + std::to_string(std::stoll(value.substr(at)) - seconds);
      ASSERT_TRUE(write->put("tokens", key, value, failure));
    }
    // A held entry's lines: its file, Message-ID, time held, mark, kind,
    // time due and reason.
    for (auto& [key, value] : held) {
      std::vector<std::string> lines;
      for (std::size_t at = 0; lines.size() < 6;) {
        std::size_t end = value.find('\n', at);
        lines.push_back(value.substr(at, end - at));
        at = end + 1;
        if (lines.size() == 6) lines.push_back(value.substr(at));
      }
      for (std::size_t time : {std::size_t{2}, std::size_t{5}}) lines[time] = std::to_string(std::stoll(lines[time]) - seconds);
      std::string aged;
      for (const std::string& line : lines) aged += (aged.empty() ? "" : "\n") + line;
      ASSERT_TRUE(write->put("held", key, aged, failure));
    }
    for (auto& [key, value] : by_time) {
      ASSERT_TRUE(write->erase("held-by-time", key, failure));
      std::string time = std::to_string(std::stoll(key.substr(0, 12)) - seconds);
      ASSERT_TRUE(write->put("held-by-time",
                             std::string(12 - time.size(), '0') + time + key.substr(12), value,
                             failure));
    }
    std::vector<std::pair<std::string, std::string>> hourly;
    ASSERT_TRUE(write->scan("hourly", "", keep(hourly), failure));
    for (auto& [key, value] : hourly) {
      ASSERT_TRUE(write->erase("hourly", key, failure));
      std::string hour = std::to_string(std::stoll(key.substr(0, 12)) - seconds / 3600);
      ASSERT_TRUE(write->put("hourly", std::string(12 - hour.size(), '0') + hour + key.substr(12),
                             value, failure));
    }
    ASSERT_TRUE(write->commit(Durability::kSynced, failure)) << failure;
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"MAILS", mails().string()}};
  }

  const Sandbox& sandbox() const { return sandbox_; }

 private:
  Sandbox sandbox_;
  std::string output_;
  fs::path grp2lst_;
  fs::path listgate_;
};

// What one article from a poster becomes, by the poster's state and the
// article's marks.
TEST(Screening, AFirstArticleIsHeldAndOneRequestGoesToItsPoster) {
  struct Case {
    std::string name;
    std::string from;
    std::string more_fields;
    std::vector<std::string> before;  // a listgate command run first
    std::string members;              // a Members line
    std::string outcome;
    bool request;     // a request went to the poster
    bool mailed;      // the article went to the list
    bool filed;
  };
  const Case cases[] = {
      {"a first post is held, a request asked", "Ann <Ann@Example.org>", "", {}, "", "held", true,
       false, false},
      {"an allowed poster's goes through", "Ann <ann@example.org>", "",
       {"allow", kList, "ANN@example.org"}, "", "mailed", false, true, false},
      {"a denied poster's is filed, nothing asked", "ann@example.org", "",
       {"deny", kList, "ann@example.org"}, "", "denied", false, false, true},
      {"a member's goes through", "Ann <ann@example.org>", "", {},
       "Members * printf 'bob@example.org\\n Ann@example.org \\n'\n", "mailed", false, true, false},
      {"a robot's is held, nothing asked", "ann@example.org", "Auto-Submitted: auto-replied\n", {},
       "", "held", false, false, false},
      {"a null sender's is held, nothing asked", "<>", "", {}, "", "held", false, false, false},
      {"a From without an address is held, nothing asked", "undisclosed-recipients:;", "", {}, "",
       "held", false, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Site site(kConfig + test.members);
    if (!test.before.empty()) {
      RunResult set = site.listgate(test.before);
      ASSERT_EQ(set.status, 0) << set.error_output;
    }
    RunResult run = site.post(article(test.from, "1@example.org", test.more_fields));
    EXPECT_EQ(run.status, 0) << run.error_output;
    std::vector<Mail> sent = site.take_mails();
    std::size_t requests = 0, to_list = 0;
    for (const Mail& mail : sent) {
      if (mail.command == "rmail " + kList) {
        ++to_list;
        EXPECT_NE(mail.text.find("Sow them in March."), std::string::npos);
      } else {
        ++requests;
        // To the address as written: only the comparison ignores case.
        EXPECT_EQ(mail.command, "rmail Ann@Example.org");
        EXPECT_NE(mail.text.find("\nTo: Ann@Example.org\n"), std::string::npos) << mail.text;
        EXPECT_EQ(Site::token_of(mail).size(), 32u) << mail.text;
        EXPECT_NE(mail.text.find("  Subject: Tomatoes\n"), std::string::npos) << mail.text;
        EXPECT_NE(mail.text.find("\nAuto-Submitted: auto-generated\n"), std::string::npos);
      }
    }
    EXPECT_EQ(requests, test.request ? 1u : 0u);
    EXPECT_EQ(to_list, test.mailed ? 1u : 0u);
    EXPECT_EQ(site.filed().size(), test.filed ? 1u : 0u);
    EXPECT_EQ(site.held_files().size(), test.outcome == "held" ? 1u : 0u);
    EXPECT_EQ(site.outcomes(), std::vector<std::string>{test.outcome}) << run.error_output;
  }
}

// A Members command that fails keeps the article (75), and its line says
// what the filter's would: the command, its status or signal, and the first
// line it wrote.
TEST(Screening, AFailedMembersCommandIsToldAsAFilterIs) {
  struct Case {
    std::string command;
    std::string said;
  };
  const std::string roster = "Couldn't read the roster of " + kList + ": Members command '";
  const Case cases[] = {
      {"echo 'ldap: cannot connect' >&2 && exit 3",
       "' failed with status 3: 'ldap: cannot connect'"},
      {"exit 69", "' failed with status 69: nothing"},
      {"kill -9 $$", "' was killed by signal 9"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.command);
    Site site(kConfig + "Members * " + test.command + "\n");
    RunResult run = site.post(article("ann@example.org", "1@example.org"));
    EXPECT_EQ(run.status, 75);
    EXPECT_NE(run.error_output.find(roster + test.command + test.said), std::string::npos)
        << run.error_output;
    EXPECT_TRUE(site.take_mails().empty());
    EXPECT_TRUE(site.held_files().empty());
  }
}

// A request that the delivery command could not send is asked again with
// the poster's next article, not a day later; the article stays held.
TEST(Screening, ARequestThatWasNotSentIsAskedAgain) {
  Site site;
  write_script(site.sandbox().bin() / "rmail", "exit 75\n");
  RunResult first = site.post(article("ann@example.org", "1@example.org"));
  EXPECT_EQ(first.status, 0) << first.error_output;
  EXPECT_NE(first.error_output.find("Couldn't send the confirmation request to ann@example.org"),
            std::string::npos)
      << first.error_output;
  write_script(site.sandbox().bin() / "rmail", kDelivery);
  ASSERT_EQ(site.post(article("ann@example.org", "2@example.org")).status, 0);
  std::vector<Mail> requests = site.take_mails();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, "rmail ann@example.org");
  EXPECT_EQ(site.held_files().size(), 2u);
}

// Without "Confirm" nothing is screened: no held/ is made, and the store
// (the journal's history) holds none of screening's tables.
TEST(Screening, WithoutConfirmEveryArticleGoesThrough) {
  Site site("List local.gardening " + kList + "\n" + kTestGateway);
  ASSERT_EQ(site.post(article("ann@example.org", "1@example.org")).status, 0);
  EXPECT_EQ(site.take_mails().size(), 1u);
  EXPECT_FALSE(fs::exists(site.sandbox().work() / "held"));
  Store store;
  std::string failure;
  ASSERT_TRUE(store.open(site.journal_folder().string(), false, failure)) << failure;
  std::optional<Store::Transaction> read = store.read(failure);
  ASSERT_TRUE(read) << failure;
  std::vector<std::string> tables;
  ASSERT_TRUE(read->tables(tables, failure)) << failure;
  for (const std::string& table : tables) EXPECT_TRUE(table.starts_with("history")) << table;
}

TEST(Screening, ConfirmWithoutItsAddressIsRefused) {
  Site site("List local.gardening " + kList + "\nConfirm *\n" + kTestGateway);
  RunResult run = site.post(article("ann@example.org", "1@example.org"));
  EXPECT_EQ(run.status, 75);
  EXPECT_NE(run.error_output.find("'Confirm' needs 'ConfirmAddress'"), std::string::npos)
      << run.error_output;
  EXPECT_TRUE(site.take_mails().empty());
}

// The reply releases what is held, in order, each once; the poster's later
// articles go straight through; at most one request a day.
TEST(Screening, TheReplyReleasesTheHeldArticlesInOrderOnce) {
  Site site;
  ASSERT_EQ(site.post(article("Ann <ann@example.org>", "1@example.org")).status, 0);
  ASSERT_EQ(site.post(article("ann@example.org", "2@example.org", "", "Beans")).status, 0);
  std::vector<Mail> requests = site.take_mails();
  ASSERT_EQ(requests.size(), 1u) << "one request a day";
  std::string token = Site::token_of(requests[0]);
  std::string reply = "From: ann@example.org\nSubject: Re: Confirm [" + token + "]\n\n> " +
                      token + "\n";
  RunResult confirmed = site.listgate({"confirm"}, reply);
  EXPECT_EQ(confirmed.status, 0) << confirmed.error_output;
  std::vector<Mail> released = site.take_mails();
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].command, "rmail " + kList);
  EXPECT_NE(released[0].text.find("Subject: Tomatoes"), std::string::npos);
  EXPECT_NE(released[1].text.find("Subject: Beans"), std::string::npos);
  EXPECT_TRUE(site.held_files().empty());
  // The same reply again: the token is used.
  RunResult again = site.listgate({"confirm"}, reply);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.error_output.find("Not confirmed"), std::string::npos) << again.error_output;
  EXPECT_TRUE(site.take_mails().empty());
  ASSERT_EQ(site.post(article("ann@example.org", "3@example.org")).status, 0);
  std::vector<Mail> later = site.take_mails();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].command, "rmail " + kList);
  EXPECT_EQ(site.outcomes(), (std::vector<std::string>{"held", "held", "confirmed", "confirmed",
                                                  "not-confirmed", "mailed"}));
}

// A reply whose token counts for nothing releases nothing and bounces
// nothing (exit 0), with a line.
TEST(Screening, AWrongForgedOrExpiredTokenReleasesNothing) {
  Site site;
  ASSERT_EQ(site.post(article("ann@example.org", "1@example.org")).status, 0);
  std::string token = Site::token_of(site.take_mails().at(0));
  struct Case {
    std::string name;
    std::string reply;
    long long age;
  };
  std::string other = token;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  const Case cases[] = {
      {"no token", "Subject: yes\n\nyes please\n", 0},
      {"a wrong token", "Subject: Re\n\n" + other + "\n", 0},
      {"a token-looking string that is a part of a longer one", "\n\n" + token + "00\n", 0},
      {"an expired token", "\n\n" + token + "\n", 8 * 24 * 3600},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.age > 0) site.age_store(test.age);
    RunResult run = site.listgate({"confirm"}, test.reply);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.error_output.find("Not confirmed: "), std::string::npos) << run.error_output;
    EXPECT_TRUE(site.take_mails().empty());
    EXPECT_EQ(site.held_files().size(), 1u);
  }
}

// Unconfirmed past ConfirmDays, a held article is filed with the reason.
TEST(Screening, TheSweepFilesWhatStaysUnconfirmed) {
  Site site;
  ASSERT_EQ(site.post(article("ann@example.org", "1@example.org")).status, 0);
  site.take_mails();
  RunResult early = site.listgate({"held", "--expire"});
  EXPECT_EQ(early.status, 0) << early.error_output;
  EXPECT_TRUE(site.filed().empty());
  site.age_store(7 * 24 * 3600 + 60);
  site.listgate({"held"});
  EXPECT_NE(site.output().find(" " + kList + " ann@example.org <1@example.org> held/"),
            std::string::npos)
      << site.output();
  RunResult swept = site.listgate({"held", "--expire"});
  EXPECT_EQ(swept.status, 0) << swept.error_output;
  ASSERT_EQ(site.filed().size(), 1u);
  std::string copy = read_file(site.sandbox().work() / "refused" / site.filed()[0]);
  EXPECT_NE(copy.find("Reason: unconfirmed: ann@example.org did not confirm within 7 days"),
            std::string::npos)
      << copy;
  EXPECT_NE(copy.find("Sow them in March."), std::string::npos);
  EXPECT_TRUE(site.held_files().empty());
  EXPECT_TRUE(site.take_mails().empty());
  EXPECT_EQ(site.outcomes(), (std::vector<std::string>{"held", "unconfirmed"}));
}

// The operator's allow releases; deny files.
TEST(Screening, AllowReleasesAndDenyFiles) {
  Site site;
  ASSERT_EQ(site.post(article("ann@example.org", "1@example.org")).status, 0);
  ASSERT_EQ(site.post(article("bob@example.org", "2@example.org")).status, 0);
  site.take_mails();
  site.listgate({"held", kList, "bob@example.org"});
  EXPECT_EQ(site.output().find("ann@example.org"), std::string::npos) << site.output();
  EXPECT_NE(site.output().find(" bob@example.org <2@example.org> "), std::string::npos);
  EXPECT_EQ(site.listgate({"allow", kList, "ann@example.org"}).status, 0);
  std::vector<Mail> released = site.take_mails();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_NE(released[0].text.find("<1@example.org>"), std::string::npos);
  EXPECT_EQ(site.listgate({"deny", kList, "bob@example.org"}).status, 0);
  EXPECT_TRUE(site.take_mails().empty());
  site.listgate({"allow", kList});
  EXPECT_EQ(site.output(), kList + " ann@example.org\n");
  site.listgate({"deny"});
  EXPECT_EQ(site.output(), kList + " bob@example.org\n");
  EXPECT_EQ(site.filed().size(), 1u);
  EXPECT_TRUE(site.held_files().empty());
}

// A held article's Message-ID as its sender wrote it, blank, tab and
// backslash, is listed escaped once, as the journal shows it, and the
// journal's line of its release names it as the line that held it.
TEST(Screening, HeldListsAMessageIdEscapedOnceAsTheJournalDoes) {
  Site site;
  ASSERT_EQ(site.post(article("ann@example.org", "a b\tc\\d@example.org")).status, 0);
  site.take_mails();
  const std::string shown = "<a\\x20b\\x09c\\x5Cd@example.org>";
  RunResult listed = site.listgate({"held"});
  EXPECT_EQ(listed.status, 0) << listed.error_output;
  EXPECT_NE(site.output().find(" ann@example.org " + shown + " held/"), std::string::npos)
      << site.output();
  EXPECT_EQ(site.listgate({"allow", kList, "ann@example.org"}).status, 0);
  EXPECT_EQ(site.take_mails().size(), 1u);
  std::vector<std::string> journal = site.journal();
  ASSERT_EQ(journal.size(), 2u);
  for (const std::string& line : journal) {
    EXPECT_NE(line.find(" message-id=" + shown + " "), std::string::npos) << line;
  }
}

// What the poster wrote reaches the request's body only, escaped and cut:
// no field of its own in the request's header, however it is written.
TEST(Screening, ThePostersBytesNeverMakeAFieldOfTheRequest) {
  struct Case {
    std::string name;
    std::string from;
    std::string subject;
  };
  const Case cases[] = {
      {"a CR LF in the Subject", "ann@example.org", "Hi\r\nBcc: victim@example.net"},
      {"a bare CR in the Subject", "ann@example.org", "Hi\rBcc: victim@example.net"},
      {"an encoded word", "ann@example.org", "=?utf-8?q?Hi=0D=0ABcc:_victim@example.net?="},
      {"a long Subject", "ann@example.org", std::string(2000, 'x')},
      {"a From of 2,000 bytes", std::string("\"").append(1980, 'A').append("\" <ann@example.org>"),
       "Hi"},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Site site;
    RunResult run = site.post(article(test.from, std::to_string(++number) + "@example.org", "",
                                 test.subject));
    EXPECT_EQ(run.status, 0) << run.error_output;
    std::vector<Mail> sent = site.take_mails();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& text = sent[0].text;
    EXPECT_EQ(sent[0].command, "rmail ann@example.org");
    std::string header = text.substr(0, text.find("\n\n") + 1);
    EXPECT_EQ(header.find("Bcc"), std::string::npos) << header;
    EXPECT_EQ(header.find("victim"), std::string::npos) << header;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.find('\n', at), text.size());
      longest = std::max(longest, end - at);
      at = end + 1;
    }
    EXPECT_LE(longest, 200u) << text;
    EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  }
}

// Another hand's link at held/ or at a held file's name: nothing is
// written or read through it, and nothing is mailed.
TEST(Screening, LinksPlantedInHeldAreRefused) {
  Site site;
  fs::path elsewhere = site.sandbox().root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, site.sandbox().work() / "held");
  RunResult run = site.post(article("ann@example.org", "1@example.org"));
  EXPECT_EQ(run.status, 75) << run.error_output;
  EXPECT_TRUE(list_directory(elsewhere).empty());
  EXPECT_TRUE(site.take_mails().empty());
  fs::remove(site.sandbox().work() / "held");

  ASSERT_EQ(site.post(article("ann@example.org", "2@example.org")).status, 0);
  std::string token = Site::token_of(site.take_mails().at(0));
  std::vector<std::string> held = site.held_files();
  ASSERT_EQ(held.size(), 1u);
  fs::path copy = site.sandbox().work() / "held" / held[0];
  write_file(elsewhere / "secret", "From: x\n\nsecret\n");
  fs::remove(copy);
  fs::create_symlink(elsewhere / "secret", copy);
  RunResult confirmed = site.listgate({"confirm"}, token + "\n");
  EXPECT_EQ(confirmed.status, 75) << confirmed.error_output;
  EXPECT_TRUE(site.take_mails().empty());
  EXPECT_TRUE(fs::is_symlink(copy));
}

// What stands at the names that the store gives out next (a copy that a
// run killed half-way linked there, or anything another hand put there) is
// passed over and left alone: it neither keeps every later article back nor
// is mailed in the held article's place.
TEST(Screening, WhatStandsAtTheNextHeldNamesIsPassedOver) {
  Site site;
  fs::path held = site.sandbox().work() / "held";
  fs::create_directories(held);
  write_file(site.sandbox().root() / "victim", "From: x\n\nanother's\n");
  write_file(held / "00000000000000000001", "From: left@example.org\n\nleft behind\n");
  ASSERT_EQ(::mkfifo((held / "00000000000000000002").c_str(), 0600), 0);
  fs::create_symlink(site.sandbox().root() / "victim", held / "00000000000000000003");

  RunResult run = site.post(article("ann@example.org", "1@example.org"));
  ASSERT_EQ(run.status, 0) << run.error_output;
  std::vector<Mail> requests = site.take_mails();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(site.held_files().size(), 4u);
  RunResult confirmed = site.listgate({"confirm"}, Site::token_of(requests[0]) + "\n");
  EXPECT_EQ(confirmed.status, 0) << confirmed.error_output;
  std::vector<Mail> mailed = site.take_mails();
  ASSERT_EQ(mailed.size(), 1u);
  EXPECT_NE(mailed[0].text.find("Message-ID: <1@example.org>\nX-Listgate"), std::string::npos)
      << mailed[0].text;
  EXPECT_EQ(read_file(held / "00000000000000000001"), "From: left@example.org\n\nleft behind\n");
  EXPECT_TRUE(fs::is_fifo(held / "00000000000000000002"));
  EXPECT_TRUE(fs::is_symlink(held / "00000000000000000003"));
  EXPECT_EQ(read_file(site.sandbox().root() / "victim"), "From: x\n\nanother's\n");
}

// listgate status counts what screening did, and --check warns where held
// articles pile up.
TEST(Screening, StatusCountsAndWarnsOfHeldArticles) {
  Site site;
  ASSERT_EQ(site.listgate({"allow", kList, "bob@example.org"}).status, 0);
  ASSERT_EQ(site.post(article("bob@example.org", "1@example.org")).status, 0);
  ASSERT_EQ(site.post(article("ann@example.org", "2@example.org")).status, 0);
  ASSERT_EQ(site.post(article("ann@example.org", "3@example.org")).status, 0);
  std::string token;
  for (const Mail& mail : site.take_mails()) {
    if (mail.command == "rmail ann@example.org") token = Site::token_of(mail);
  }
  const std::vector<std::string> check = {"status", "--grp2lst", site.sandbox().work().string(),
                                          "--lst2grp", site.sandbox().root().string(),
                                          "--check", "--held", "2"};
  site.listgate_as_given({"status", "--grp2lst", site.sandbox().work().string(), "--lst2grp",
                          site.sandbox().root().string()});
  EXPECT_NE(site.output().find("grp2lst: 2 held, 1 mailed"), std::string::npos) << site.output();
  RunResult warned = site.listgate_as_given(check);
  EXPECT_EQ(warned.status, 1) << site.output();
  EXPECT_NE(site.output().find("2 articles held for confirmation"), std::string::npos)
      << site.output();
  ASSERT_EQ(site.listgate({"confirm"}, token + "\n").status, 0);
  RunResult calm = site.listgate_as_given(check);
  EXPECT_EQ(calm.status, 0) << site.output();
  EXPECT_NE(site.output().find("2 confirmed, 2 held, 1 mailed"), std::string::npos)
      << site.output();
}

// Past a limit an article is held until the hour allows it, or filed; the
// reason is in the journal.
TEST(Screening, ArticlesPastALimitWaitForTheHourOrAreFiled) {
  struct Case {
    std::string name;
    std::string lines;
    std::vector<std::string> posters;  // an article each, in order
    std::vector<std::string> outcomes;
    std::string reason;  // of the last
    std::size_t mailed_after_an_hour;
  };
  const Case cases[] = {
      {"a poster's limit holds its third", "Limit * 2 0\n", {"ann", "bob", "ann", "ann"},
       {"mailed", "mailed", "mailed", "limited"},
       "reason=limited: ann@example.org has had 2 articles mailed to " + kList +
           " this hour, its limit; held until the hour allows it",
       1},
      {"the list's limit holds the third of all", "Limit " + kList + " 0 2\n",
       {"ann", "bob", "carl"}, {"mailed", "mailed", "limited"},
       "reason=limited: " + kList + " has had 2 articles mailed this hour, its limit", 1},
      {"LimitAction file files it", "Limit * 1 0\nLimitAction file\n", {"ann", "ann"},
       {"mailed", "limited"}, "reason=limited: ann@example.org has had 1 articles mailed", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Site site("List local.gardening " + kList + "\n" + test.lines + kTestGateway);
    int number = 0;
    for (const std::string& poster : test.posters) {
      RunResult run =
          site.post(article(poster + "@example.org", std::to_string(++number) + "@example.org"));
      EXPECT_EQ(run.status, 0) << run.error_output;
    }
    EXPECT_EQ(site.outcomes(), test.outcomes);
    EXPECT_NE(site.journal().back().find(test.reason), std::string::npos)
        << site.journal().back();
    site.take_mails();
    const bool files = test.mailed_after_an_hour == 0;
    EXPECT_EQ(site.filed().size(), files ? 1u : 0u);
    // Within the hour the sweep leaves it; an hour on it is mailed.
    ASSERT_EQ(site.listgate({"held", "--expire"}).status, 0);
    EXPECT_TRUE(site.take_mails().empty());
    site.age_store(3600);
    ASSERT_EQ(site.listgate({"held", "--expire"}).status, 0);
    std::vector<Mail> later = site.take_mails();
    ASSERT_EQ(later.size(), test.mailed_after_an_hour);
    if (!later.empty()) {
      EXPECT_NE(later[0].text.find(std::string("<").append(std::to_string(number)).append("@example.org>")),
                std::string::npos);
    }
    EXPECT_TRUE(site.held_files().empty());
  }
}

// A held article whose hour comes when that hour is full already waits for
// the next.
TEST(Screening, AHeldArticleWaitsAgainWhereItsNextHourIsFull) {
  Site site("List local.gardening " + kList + "\nLimit * 1 0\n" + kTestGateway);
  ASSERT_EQ(site.post(article("ann@example.org", "1@example.org")).status, 0);
  ASSERT_EQ(site.post(article("ann@example.org", "2@example.org")).status, 0);
  site.age_store(3600);
  ASSERT_EQ(site.post(article("ann@example.org", "3@example.org")).status, 0);
  site.take_mails();
  ASSERT_EQ(site.listgate({"held", "--expire"}).status, 0);
  EXPECT_TRUE(site.take_mails().empty()) << "the hour is full";
  site.age_store(3600);
  ASSERT_EQ(site.listgate({"held", "--expire"}).status, 0);
  std::vector<Mail> mailed = site.take_mails();
  ASSERT_EQ(mailed.size(), 1u);
  EXPECT_NE(mailed[0].text.find("<2@example.org>"), std::string::npos);
}

// A delayed article is mailed only once it has stood its minutes and the
// news server still has it; one cancelled meanwhile never is.
TEST(Screening, ADelayedArticleIsMailedOnlyWhereTheServerStillHasIt) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled within the delay" : "still there");
    Site site;
    fs::path spool = site.sandbox().root() / "spool";
    fs::create_directories(spool);
    const std::string text = article("ann@example.org", "1@example.org");
    write_file(spool / "1", text);
    ScriptedServer server(site.sandbox(),
                          "send 200 news.example.org ready\nserve local.gardening " +
                              spool.string() + "\n");
    write_file(site.sandbox().bin() / "grp2lst.cfg",
               "List local.gardening " + kList + "\nDelay * 10\nNewsServer 127.0.0.1\nNewsPort " +
                   std::to_string(server.port()) + "\n" + kTestGateway);
    ASSERT_EQ(site.post(text).status, 0);
    EXPECT_EQ(site.outcomes(), std::vector<std::string>{"delayed"});
    ASSERT_EQ(site.listgate({"held", "--expire"}).status, 0);
    EXPECT_TRUE(site.take_mails().empty()) << "within its delay";
    if (cancelled) fs::remove(spool / "1");
    site.age_store(10 * 60);
    RunResult swept = site.listgate({"held", "--expire"});
    EXPECT_EQ(swept.status, 0) << swept.error_output;
    std::vector<Mail> mailed = site.take_mails();
    EXPECT_EQ(mailed.size(), cancelled ? 0u : 1u);
    EXPECT_EQ(site.outcomes(),
              (std::vector<std::string>{"delayed", cancelled ? "cancelled" : "mailed"}));
    if (cancelled) {
      EXPECT_NE(site.journal().back().find("cancelled before it was mailed"),
                std::string::npos);
    }
    EXPECT_TRUE(site.held_files().empty());
    EXPECT_NE(server.end().find("STAT <1@example.org>"), std::string::npos);
  }
}

}  // namespace
