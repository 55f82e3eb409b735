// lst2grp's proof that the list sent a message: forged and genuine mails,
// each posted or filed with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {

// Ten letters and digits, within the 8 to 64 that RequireSecret accepts. The near misses in the
// cases below are made from it by hand, so a new value here means new ones there.
const std::string kSecret = "k7q2xw9zab";
const std::string kGateway = "gardening-news@news.example.org";
// The secret stands between the '+' and the '@'. An envelope recipient of this form passes
// RequireSecret, while kGateway, the same address without the '+' part, does not.
const std::string kSecretAddress = "gardening-news+" + kSecret + "@news.example.org";
// The subscriber's address is folded into the list's bounce address with '=' in place of its '@',
// so the envelope sender carries the secret as well. It matches the pattern
// 'gardening+bounces-*@lists.example.org' in config().
const std::string kBounce = "gardening+bounces-12-gardening-news+" + kSecret +
                            "=news.example.org@lists.example.org";

// Return-Path and Delivered-To both hold the secret, which gives expect_secret_kept something to
// find if they reach the article as they are. The body has two lines so that a case can alter the
// second while the first still serves as the mark of a posted article.
const std::string kMessage =
    "Return-Path: <" + kBounce + ">\n"
    "Delivered-To: " + kSecretAddress + "\n"
    "From: Ann <ann@example.net>\n"
    "To: gardening@lists.example.org\n"
    "Subject: Seeds\n"
    "Message-ID: <seeds.1@example.net>\n"
    "List-Id: <gardening.lists.example.org>\n"
    "\n"
    "Sow in spring.\n"
    "Water weekly.\n";

// The keys of the run: the list's, and another domain's.
struct Keys {
  fs::path directory;
  fs::path list_key;
  fs::path other_key;
  // One line a key: the DNS name of its record, a space, then the record's text.
  fs::path key_file;  // both public keys, as SignatureKeys reads them
};

// The command goes through the shell, so callers put paths in single quotes. A nonzero status ends
// the whole test program, since no case means anything without its keys or its signed mail.
void run_or_abort(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// The first call makes the directory and both key pairs, and later calls return the same object.
// Signatures and the SignatureKeys file therefore agree throughout one run of the program.
const Keys& keys() {
  static const Keys made = [] {
    Keys k;
    std::string pattern = (fs::temp_directory_path() / "proof-test-keys-XXXXXX").string();
    // mkdtemp replaces the six X's inside the buffer itself, so `pattern` is the real directory
    // name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    k.directory = pattern;
    k.list_key = k.directory / "list.pem";
    k.other_key = k.directory / "other.pem";
    k.key_file = k.directory / "keys";
    std::string records;
    // A record's name is selector, '_domainkey', domain. The selector 'list' must equal the one
    // signed_by passes to the signer, or no signature would find its key.
    for (const auto& [key, name] : {std::pair{k.list_key, "list._domainkey.lists.example.org"},
                                    std::pair{k.other_key, "list._domainkey.evil.example"}}) {
      run_or_abort("openssl genrsa -out '" + key.string() + "' 2048 2>/dev/null");
      fs::path public_key = key.string() + ".b64";
      // A DKIM record's p= is the base64 of the DER public key. With -w0 base64 adds no line
      // breaks, which keeps each record on one line of the key file.
      run_or_abort("openssl rsa -in '" + key.string() + "' -pubout -outform DER 2>/dev/null |"
                   " base64 -w0 > '" + public_key.string() + "'");
      records += std::string(name) + " v=DKIM1; k=rsa; p=" + read_file(public_key) + "\n";
    }
    write_file(k.key_file, records);
    std::atexit([] { fs::remove_all(keys().directory); });
    return k;
  }();
  return made;
}

// `message` signed by `domain` with its key (the list's or the other's),
// relaxed or simple.
std::string signed_by(const std::string& message, const std::string& domain,
                      const fs::path& key, const std::string& canon = "relaxed") {
  // The two file names are the same on each call and are overwritten, so the signed text is read
  // back before returning and calls must not overlap. `domain` and `canon` enter the command
  // unquoted and have to be plain words.
  fs::path in = keys().directory / "unsigned";
  fs::path out = keys().directory / "signed";
  write_file(in, message);
  run_or_abort(std::string(DKIM_SIGN_PATH) + " '" + key.string() + "' list " + domain + " " +
               canon + " < '" + in.string() + "' > '" + out.string() + "'");
  return read_file(out);
}

// Changes the first occurrence only, in its own copy of the text. A missing `from` aborts, because
// an unchanged mail would otherwise go out under the name of an altered one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) std::abort();
  return text.replace(at, from.size(), to);
}

// Expects bare LF line ends: a CR already before an LF would be doubled.
std::string with_crlf(const std::string& text) {
  std::string crlf;
  for (char byte : text) crlf += byte == '\n' ? "\r\n" : std::string(1, byte);
  return crlf;
}

// The three Require lines bind local.gardening alone, and local.birding is left without proof for
// comparison. `extra` goes directly before kTestGateway, so it must end in a newline.
std::string config(const std::string& extra = "") {
  return "List <gardening.lists.example.org> List-Id: local.gardening\n"
         "RequireSecret local.gardening " + kSecret + "\n"
         "RequireSender local.gardening gardening+bounces-*@lists.example.org\n"
         "RequireSignature local.gardening lists.example.org\n"
         "SignatureKeys " + keys().key_file.string() + "\n"
         "List <birding.lists.example.org> List-Id: local.birding\n" +
         extra + kTestGateway;
}

// Cases fill the fields by position, and the defaults are a genuine envelope. A case that gives
// the message alone thus tests nothing but the message.
struct Delivery {
  std::string message;
  // With nullopt, deliver leaves the environment variable out altogether, which is not the same as
  // setting it to an empty string.
  std::optional<std::string> recipient = kSecretAddress;
  std::optional<std::string> sender = kBounce;
  bool as_file = false;
};

struct Outcome {
  RunResult run;
  std::string posted;  // what the posting command read
  std::vector<std::string> commands;
  std::vector<std::string> filed;  // whole files
  std::vector<std::string> journal;
};

// The checker beside lst2grp: the real one, none, or a stand-in script.
struct Checker {
  bool installed = true;
  std::string script;  // the stand-in's body, where not empty
};

// Each call has a sandbox of its own, so the journal and the filed messages it returns come from
// this one run. They are read into the Outcome as text before the sandbox goes out of scope.
Outcome deliver(const std::string& configuration, const Delivery& delivery,
                const Checker& checker = {}) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_PATH, "lst2grp");
  if (!checker.script.empty()) {
    write_script(sandbox.bin() / "lst2grp-dkim", checker.script);
  } else if (checker.installed) {
    sandbox.install(LST2GRP_DKIM_PATH, "lst2grp-dkim");
  }
  write_file(sandbox.bin() / "lst2grp.cfg", configuration);
  // The recorder takes the place of the posting command. Its hand-off later yields the command
  // lines it was called with and the article it read.
  sandbox.install_recorder({"msg2echo"});
  RunOptions options;
  if (delivery.as_file) {
    write_file(sandbox.root() / "message", delivery.message);
    options.arguments = {(sandbox.root() / "message").string()};
  } else {
    options.standard_input = delivery.message;
  }
  if (delivery.recipient) options.environment.emplace_back("RECIPIENT", *delivery.recipient);
  if (delivery.sender) options.environment.emplace_back("SENDER", *delivery.sender);
  Outcome outcome{sandbox.run(program, options), {}, {}, {}, {}};
  Sandbox::HandOff hand_off = sandbox.take_hand_off();
  outcome.posted = hand_off.input;
  outcome.commands = hand_off.commands;
  // A run that files nothing may leave no such directory, so its absence means an empty `filed`
  // and not an error. The journal below is treated the same way.
  fs::path refused = sandbox.work() / "refused";
  if (fs::is_directory(refused)) {
    for (const std::string& name : list_directory(refused)) {
      outcome.filed.push_back(read_file(refused / name));
    }
  }
  if (fs::is_directory(sandbox.work() / "journal")) {
    outcome.journal = journal_lines(sandbox.work() / "journal");
  }
  return outcome;
}

struct ProofCase {
  std::string name;
  Delivery delivery;
  std::string reason;  // empty: posted
};

// Nothing of the secret but its first two bytes ever reaches a line that the
// run writes, its journal, a filed message's reason or the article.
void expect_secret_kept(const Outcome& outcome) {
  EXPECT_EQ(outcome.run.error_output.find(kSecret), std::string::npos);
  for (const std::string& line : outcome.journal) EXPECT_EQ(line.find(kSecret), std::string::npos);
  for (const std::string& filed : outcome.filed) {
    // Only the part before the first blank line is searched, since the filed mail after it may
    // rightly hold the secret in its own Delivered-To. Without a blank line find gives npos, and
    // the whole text is searched.
    std::string reason = filed.substr(0, filed.find("\n\n"));
    EXPECT_EQ(reason.find(kSecret), std::string::npos) << reason;
  }
  EXPECT_EQ(outcome.posted.find(kSecret), std::string::npos) << outcome.posted;
}

void expect_cases(const std::string& configuration, const std::vector<ProofCase>& cases) {
  for (const ProofCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = deliver(configuration, c.delivery);
    // A filed message also ends with status 0: it has been dealt with, and the mail server need
    // not keep it.
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.error_output;
    // Guards the journal[0] below. A failed ASSERT returns from this function, so the remaining
    // cases of the table are not run either.
    ASSERT_EQ(outcome.journal.size(), 1u);
    expect_secret_kept(outcome);
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.run.error_output, "");
      EXPECT_EQ(outcome.commands, std::vector<std::string>{"msg2echo -r < lst2grp.tmp"});
      EXPECT_NE(outcome.posted.find("Newsgroups: "), std::string::npos);
      // The newline before the text matches after LF and CR LF alike, so the case with CR LF lines
      // needs no check of its own.
      EXPECT_NE(outcome.posted.find("\nSow in spring."), std::string::npos) << outcome.posted;
      EXPECT_TRUE(outcome.filed.empty());
      EXPECT_TRUE(outcome.journal[0].find(" outcome=posted ") != std::string::npos)
          << outcome.journal[0];
      continue;
    }
    EXPECT_TRUE(outcome.commands.empty());
    ASSERT_EQ(outcome.filed.size(), 1u);
    // The newlines on both sides pin the whole line, so a reason that merely begins with the
    // expected text does not pass.
    EXPECT_NE(outcome.filed[0].find("\nReason: " + c.reason + "\n"), std::string::npos)
        << outcome.filed[0];
    // The filed message's name lies between the two parts checked here and is not known
    // beforehand, so start and end are compared apart.
    EXPECT_TRUE(outcome.run.error_output.starts_with("Filed as 'refused/"));
    EXPECT_TRUE(outcome.run.error_output.ends_with("': " + c.reason + "\n"))
        << outcome.run.error_output;
    EXPECT_TRUE(outcome.journal[0].find(" outcome=filed ") != std::string::npos);
    // The reason is the last field of the journal line and is compared in its escaped form, not as
    // it stands in the filed message.
    EXPECT_TRUE(outcome.journal[0].ends_with(" reason=" + escaped_for_line(c.reason, "=")))
        << outcome.journal[0];
  }
}

TEST(Proof, ForgedAndGenuineMails) {
  const std::string genuine = signed_by(kMessage, "lists.example.org", keys().list_key);
  // Its List-Id is the one that leads to local.gardening, so it reaches that route's proof.
  // Secret, sender and signature are all wrong, yet the expected reason names just the secret,
  // which shows that this failure is reported first.
  const std::string forged =
      "From: Spammer <spammer@evil.example>\nSubject: buy now\n"
      "List-Id: <gardening.lists.example.org>\n\nSow in spring.\n";
  const std::string no_secret = "not from the list: the envelope recipient '" + kGateway +
                                "' holds no secret";
  // Apart from the forged mail, the refused cases spoil one proof and keep the others good, so the
  // reason can come from nowhere else. The wrong secret differs in its last letter, and the short
  // one is the first nine bytes of ten, so a prefix is not enough. An altered body breaks the body
  // hash, while an altered Subject leaves that intact and breaks the signature. The signature of
  // evil.example does verify, as its key is in the key file, but it is not the domain required.
  expect_cases(config(), {
      {"the list's own mail", {genuine}, ""},
      {"the list's own mail from a named file, CR LF lines, signed simple",
       {signed_by(with_crlf(kMessage), "lists.example.org", keys().list_key, "simple"),
        kSecretAddress, kBounce, true},
       ""},
      {"a stranger's envelope and a forged List-Id",
       {forged, kGateway, "spammer@evil.example"}, no_secret},
      {"the list's own mail sent to the gateway's plain address", {genuine, kGateway}, no_secret},
      {"a wrong secret",
       {genuine, "gardening-news+k7q2xw9zac@news.example.org"},
       "not from the list: the envelope recipient 'gardening-news+...@news.example.org' holds "
       "a wrong secret"},
      {"a secret cut short", {genuine, "gardening-news+k7q2xw9za@news.example.org"},
       "not from the list: the envelope recipient 'gardening-news+...@news.example.org' holds "
       "a wrong secret"},
      {"no envelope recipient", {genuine, std::nullopt},
       "not from the list: the mail server named no envelope recipient (RECIPIENT), so no "
       "secret"},
      {"the bounce address of another list",
       {genuine, kSecretAddress, "birding+bounces-3-x=news.example.org@lists.example.org"},
       "not from the list: the envelope sender "
       "'birding+bounces-3-x=news.example.org@lists.example.org' is not "
       "'gardening+bounces-*@lists.example.org'"},
      {"the bounce address at another domain",
       {genuine, kSecretAddress, "gardening+bounces-3@lists.example.org.evil.example"},
       "not from the list: the envelope sender "
       "'gardening+bounces-3@lists.example.org.evil.example' is not "
       "'gardening+bounces-*@lists.example.org'"},
      {"no envelope sender", {genuine, kSecretAddress, std::nullopt},
       "not from the list: the mail server named no envelope sender (SENDER)"},
      {"a body byte changed", {replaced(genuine, "Water", "water")},
       "not from the list: it has no DKIM signature of lists.example.org that verifies "
       "(lists.example.org: the body is not the one signed)"},
      {"a signed header field changed", {replaced(genuine, "Subject: Seeds", "Subject: Seedz")},
       "not from the list: it has no DKIM signature of lists.example.org that verifies "
       "(lists.example.org: signature verification failed)"},
      {"no signature", {kMessage}, "not from the list: it has no DKIM signature"},
      {"a signature of another domain",
       {signed_by(kMessage, "evil.example", keys().other_key)},
       "not from the list: it has no DKIM signature of lists.example.org that verifies "
       "(evil.example: verifies)"},
      {"the list's domain signed with another key",
       {signed_by(kMessage, "lists.example.org", keys().other_key)},
       "not from the list: it has no DKIM signature of lists.example.org that verifies "
       "(lists.example.org: signature verification failed)"},
  });
}

// Without lst2grp-dkim beside it, a route that requires a signature takes
// nothing: the message is filed, and says why.
TEST(Proof, SignatureWithoutTheCheckerIsNoProof) {
  // This same mail and envelope are posted in ForgedAndGenuineMails, so what differs here is the
  // checker alone.
  const std::string genuine = signed_by(kMessage, "lists.example.org", keys().list_key);
  // One that says the signature verifies and then fails is not believed.
  Outcome failed = deliver(config(), {genuine},
                           {true, "cat > /dev/null\necho 'verified lists.example.org'\nexit 3\n"});
  EXPECT_EQ(failed.run.status, 0);
  EXPECT_TRUE(failed.commands.empty());
  EXPECT_NE(failed.run.error_output.find("lst2grp-dkim' failed (exit status 3)"), std::string::npos)
      << failed.run.error_output;

  // With `installed` false and no script, deliver puts no lst2grp-dkim into the directory, and
  // starting it must fail.
  Outcome outcome = deliver(config(), {genuine}, {false});
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_TRUE(outcome.commands.empty());
  ASSERT_EQ(outcome.filed.size(), 1u);
  EXPECT_NE(outcome.run.error_output.find(
                "': not from the list: its DKIM signatures could not be checked: '"),
            std::string::npos)
      << outcome.run.error_output;
  // Valgrind runs the spawn's child as a fork, whose exec error its parent
  // cannot see: there the checker is told as one that took no message.
  if (std::getenv("GATEWAY_TEST_WRAPPER") == nullptr) {
    EXPECT_NE(outcome.run.error_output.find("lst2grp-dkim' could not be started: No such file"),
              std::string::npos)
        << outcome.run.error_output;
  }
}

// A route without proof keys takes what it took before, a stranger's mail
// too; the proof of another route changes nothing of it.
TEST(Proof, RouteWithoutProofTakesWhatItDid) {
  // The Delivered-To line holds the other route's secret and is expected in the article unchanged,
  // so expect_secret_kept does not apply to this test.
  const std::string stranger =
      "Delivered-To: " + kSecretAddress + "\nFrom: x@evil.example\nSubject: buy\n"
      "List-Id: <birding.lists.example.org>\n\nSow in spring.\n";
  Outcome outcome = deliver(config(), {stranger, kGateway, "x@evil.example"});
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(outcome.run.error_output, "");
  // Compares the header exactly up to the first X-Listgate field: the stranger's lines stay in
  // order, with Newsgroups put in before List-Id.
  EXPECT_EQ(outcome.posted.substr(0, outcome.posted.find("X-Listgate")),
            "Delivered-To: " + kSecretAddress +
                "\nFrom: x@evil.example\nSubject: buy\nNewsgroups: local.birding\n"
                "List-Id: <birding.lists.example.org>\n");
}

// A proof key that cannot be as written keeps every message (75), its
// secret unsaid: a route that was to require proof never takes mail without.
TEST(Proof, ProofThatCannotBeAsWrittenKeepsEveryMessage) {
  // Each pair is a configuration line and the complaint expected. 'short7' is too short at 6
  // bytes, while 'k7q2xw9z-b' has a good length of 10 and fails on its hyphen.
  const std::pair<std::string, std::string> cases[] = {
      {"RequireSecret local.gardening short7", "line 2: a secret is 8 to 64 letters and digits, "
                                               "not 6 bytes"},
      {"RequireSecret local.gardening k7q2xw9z-b", "line 2: a secret holds only letters and digits"},
      {"RequireSecret local.gardening", "line 2: a route is 2 tokens (newsgroup, proof), this one has 1"},
      {"RequireSender local.gardening bounces", "line 2: 'bounces' is no envelope sender pattern: "
                                                "a mail address in which '*' stands for any text"},
      {"RequireSignature local.gardening lists..example.org",
       "line 2: 'lists..example.org' is no domain name"},
      {"RequireSignature Local..Gardening lists.example.org",
       "line 2: 'Local..Gardening' is not a newsgroup name"},
      {"SignatureKeys", "line 2: 'signaturekeys' names no file"},
  };
  for (const auto& [line, problem] : cases) {
    SCOPED_TRACE(line);
    Outcome outcome = deliver("List <gardening.lists.example.org> List-Id: local.gardening\n" +
                                  line + "\n" + kTestGateway,
                              {kMessage});
    // 75 is EX_TEMPFAIL of sysexits.h, which tells the mail server to keep the message and try
    // again later.
    EXPECT_EQ(outcome.run.status, 75);
    EXPECT_TRUE(outcome.run.error_output.ends_with("': " + problem + "\n"))
        << outcome.run.error_output;
    EXPECT_TRUE(outcome.commands.empty());
    // The mail server still has the message, so a filed copy would be a duplicate on each new
    // attempt.
    EXPECT_TRUE(outcome.filed.empty());
  }
}

}  // namespace
