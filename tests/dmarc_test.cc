// grp2lst's DMARC mitigation ("DMARC", "DMARCFrom"): which From fields are
// rewritten, how, and what the journal says, with the domains' policies
// served by a DNS responder of the test's own on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

// What the responder answers for a name: a DNS response code and TXT records.
struct DnsAnswer {
  int rcode = 0;  // 0 NOERROR, 2 SERVFAIL, 3 NXDOMAIN
  std::vector<std::string> texts;
};

// A DNS responder on 127.0.0.1 for TXT questions, answering from a table;
// a name not in it does not exist.
class DnsResponder {
 public:
  // Port 0 lets the kernel choose a free port, so parallel tests don't collide. The thread starts
  // last, once the socket and table that it uses are ready. After a failure no thread runs, and
  // the destructor copes with that.
  explicit DnsResponder(std::map<std::string, DnsAnswer> table) : table_(std::move(table)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname puts the port that bind chose into address, from which port_ is then read.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the responder's socket";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    // The order matters: the flag ends the loop, join waits until serve has left it, and only then
    // may the socket that it polls be closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{socket_, POLLIN, 0};
      // The wait of 50 ms bounds how long the destructor waits for the thread; a plain recvfrom
      // could block for good when no query comes. A timeout or an error just leads back to the
      // test of stop_.
      if (::poll(&wait, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      ssize_t got = ::recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer),
                               &peer_size);
      // A DNS header is 12 bytes; anything shorter has no question to answer.
      if (got < 12) continue;
      std::string reply =
          answer(std::string(reinterpret_cast<char*>(query), static_cast<std::size_t>(got)));
      ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
               peer_size);
    }
  }

  // Builds the reply to one query as raw DNS bytes: the id, flags, counts, the question copied
  // back, then one TXT record for each text. It runs on the responder's thread and only reads
  // table_.
  std::string answer(const std::string& query) const {
    // The question's name, from its labels.
    std::string name;
    // The question follows the 12 header bytes, as length-prefixed labels up to a zero byte. For
    // _dmarc.none.example the steps are 12, 19, 24 and 32, where the zero stands, so question_end
    // is 37.
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      std::size_t length = static_cast<unsigned char>(query[at]);
      if (!name.empty()) name += '.';
      name += query.substr(at + 1, length);
      at += length + 1;
    }
    std::size_t question_end = at + 5;  // the root label, type and class
    // DNS names match without regard to case, and the table's keys are in lower case: a query for
    // _dmarc.Quarantine.example must find its entry. The question itself is echoed from the query
    // with its case kept.
    for (char& byte : name) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    auto found = table_.find(name);
    DnsAnswer reply = found == table_.end() ? DnsAnswer{3, {}} : found->second;
    std::string message = query.substr(0, 2);  // its id
    message += static_cast<char>(0x81);        // a response, recursion desired
    // The top bit says that recursion is available, the low bits hold the code: 0x82 for SERVFAIL,
    // 0x83 for NXDOMAIN.
    message += static_cast<char>(0x80 | reply.rcode);
    // Appends a 16-bit number in network order, high byte first: 60 becomes 0x00 0x3c.
    auto two = [&](std::size_t value) {
      message += static_cast<char>(value >> 8);
      message += static_cast<char>(value & 0xff);
    };
    // The header's four counts: questions, answers, authority and additional records. Only the
    // question is copied back, so the last two are zero even when the query carried an additional
    // record.
    two(1);
    two(reply.rcode == 0 ? reply.texts.size() : 0);
    two(0);
    two(0);
    message += query.substr(12, question_end - 12);
    if (reply.rcode != 0) return message;
    for (const std::string& text : reply.texts) {
      // A compression pointer: the two top bits mark it as one, and the rest is the offset 12,
      // where the question's name begins.
      two(0xc00c);  // the question's name
      two(16);      // TXT
      two(1);       // IN
      // The TTL has 32 bits, written as two halves.
      two(0);
      two(60);      // TTL
      // The record's data is one length byte and the text, hence the 1: "v=DMARC1; p=none" has 16
      // bytes and gives 17 here, then 16. A single length byte limits a text to 255 bytes.
      two(text.size() + 1);
      message += static_cast<char>(text.size());
      message += text;
    }
    return message;
  }

  // Not changed after construction, so the thread reads it without a lock.
  std::map<std::string, DnsAnswer> table_;
  int socket_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keys must be in lower case, as answer() lowers the name before it looks it up. Names used by the
// cases but left out here, such as _dmarc.norecord.example, get NXDOMAIN.
const std::map<std::string, DnsAnswer> kPolicies = {
    {"_dmarc.reject.example", {0, {"v=DMARC1; p=reject; rua=mailto:d@reject.example"}}},
    {"_dmarc.quarantine.example", {0, {"v=DMARC1;p=quarantine"}}},
    {"_dmarc.none.example", {0, {"v=DMARC1; p=none"}}},
    {"_dmarc.spf.example", {0, {"v=spf1 -all"}}},
    {"_dmarc.failing.example", {2, {}}},
    // A subdomain without a record of its own takes its parent's sp.
    {"_dmarc.parent.example", {0, {"v=DMARC1; p=none; sp=reject"}}},
};

// The header parts carry their own line ends, since the test joins them into the article as they
// are.
struct DmarcCase {
  std::string name;
  std::string config;  // the DMARC lines
  std::string from;    // the article's From field
  std::string more;    // further header lines
  // The mail's From and Reply-To fields, in the order of the mail, and
  // what its journal line says.
  std::string mailed_from;
  // Looked for as a part of the journal line; when empty, the line must hold no reason at all.
  std::string reason;
};

// Holds the address alone; each case puts its mode line in front.
const std::string kDmarc = "DMARCFrom gardening-news@lists.example.org\n";

std::vector<DmarcCase> dmarc_cases() {
  // The From expected for a poster named Ann: the address is the one in kDmarc, and her own moves
  // to Reply-To unless the article has a Reply-To already.
  const std::string via = "\"Ann via gardening\" <gardening-news@lists.example.org>";
  return {
      {"off: nothing rewritten, nothing looked up", "", "From: Ann <ann@reject.example>\n", "",
       "From: Ann <ann@reject.example>\n", ""},
      {"always", "DMARC Always\n" + kDmarc, "From: Ann <ann@none.example>\n", "",
       "From: " + via + "\nReply-To: Ann <ann@none.example>\n", "reason=From rewritten (DMARC Always)"},
      {"policy reject", "DMARC Policy\n" + kDmarc, "From: Ann <ann@reject.example>\n", "",
       "From: " + via + "\nReply-To: Ann <ann@reject.example>\n",
       "reason=From rewritten: reject.example publishes a DMARC policy of reject"},
      {"policy quarantine", "DMARC Policy\n" + kDmarc, "From: Ann <ann@Quarantine.example>\n", "",
       "From: " + via + "\nReply-To: Ann <ann@Quarantine.example>\n",
       "reason=From rewritten: quarantine.example publishes a DMARC policy of quarantine"},
      {"policy none", "DMARC Policy\n" + kDmarc, "From: Ann <ann@none.example>\n", "",
       "From: Ann <ann@none.example>\n",
       "reason=From kept: none.example publishes a DMARC policy of none"},
      {"no record", "DMARC Policy\n" + kDmarc, "From: Ann <ann@norecord.example>\n", "",
       "From: Ann <ann@norecord.example>\n",
       "reason=From kept: norecord.example publishes no DMARC policy"},
      {"a TXT record that is not DMARC's", "DMARC Policy\n" + kDmarc,
       "From: Ann <ann@spf.example>\n", "", "From: Ann <ann@spf.example>\n",
       "reason=From kept: spf.example publishes no DMARC policy"},
      {"a subdomain takes its parent's sp", "DMARC Policy\n" + kDmarc,
       "From: Ann <ann@mail.parent.example>\n", "",
       "From: " + via + "\nReply-To: Ann <ann@mail.parent.example>\n",
       "reason=From rewritten: mail.parent.example publishes a DMARC policy of reject"},
      {"lookup failure: rewritten", "DMARC Policy\n" + kDmarc, "From: Ann <ann@failing.example>\n",
       "", "From: " + via + "\nReply-To: Ann <ann@failing.example>\n",
       "reason=From rewritten: the DMARC policy of failing.example is not known"},
      {"the poster's own Reply-To stays", "DMARC Always\n" + kDmarc,
       "From: Ann <ann@reject.example>\n", "Reply-To: ann-replies@reject.example\n",
       "Reply-To: ann-replies@reject.example\nFrom: " + via + "\n", "reason=From rewritten"},
      {"a quoted, folded name", "DMARC Always\n" + kDmarc,
       "From: \"Ann \\\"the\\\"\n Gardener\" <ann@reject.example>\n", "",
       "From: \"Ann \\\"the\\\" Gardener via gardening\" <gardening-news@lists.example.org>\n"
       "Reply-To: \"Ann \\\"the\\\"\n Gardener\" <ann@reject.example>\n",
       "reason=From rewritten"},
      {"a bare address with a comment", "DMARC Always\n" + kDmarc,
       "From: ann@reject.example (Ann)\n", "",
       "From: " + via + "\nReply-To: ann@reject.example (Ann)\n", "reason=From rewritten"},
      {"no name", "DMARC Always\n" + kDmarc, "From: ann@reject.example\n", "",
       "From: \"ann at reject.example via gardening\" <gardening-news@lists.example.org>\n"
       "Reply-To: ann@reject.example\n",
       "reason=From rewritten"},
      {"an encoded name stays outside quotes", "DMARC Always\n" + kDmarc,
       "From: =?UTF-8?Q?Ann_M=C3=BCller?= <ann@reject.example>\n", "",
       "From: =?UTF-8?Q?Ann_M=C3=BCller?= via gardening <gardening-news@lists.example.org>\n"
       "Reply-To: =?UTF-8?Q?Ann_M=C3=BCller?= <ann@reject.example>\n",
       "reason=From rewritten"},
      {"a From too long to be a poster's is kept as it is", "DMARC Always\n" + kDmarc,
       "From: " + std::string(3000, 'a') + "\n " + std::string(3000, 'b') + " <ann@reject.example>\n",
       "", "From: " + std::string(3000, 'a') + "\n " + std::string(3000, 'b') +
               " <ann@reject.example>\n",
       "reason=From not rewritten: longer than 4096 bytes"},
      {"no address: kept", "DMARC Always\n" + kDmarc, "From: Ann\n", "", "From: Ann\n",
       "reason=From not rewritten: no address in it"},
  };
}

// The From and Reply-To fields of `mail`'s header, in order, with their
// continuation lines.
std::string from_fields(const std::string& mail) {
  std::string fields;
  bool taking = false;
  std::size_t start = 0;
  while (start < mail.size()) {
    std::size_t end = mail.find('\n', start);
    std::string line = mail.substr(start, end - start + 1);
    // Stops at the end of the header, so that a body line starting with "From:" doesn't count.
    if (line == "\n") break;
    if (line[0] != ' ' && line[0] != '\t') {
      taking = line.starts_with("From:") || line.starts_with("Reply-To:");
    }
    if (taking) fields += line;
    start = end + 1;
  }
  return fields;
}

TEST(Dmarc, FromIsRewrittenAsTheDomainsPolicyAsks) {
  // One responder serves all the cases and outlives each program run.
  DnsResponder responder(kPolicies);
  for (const DmarcCase& test : dmarc_cases()) {
    SCOPED_TRACE(test.name);
    // New for each case, so that the configuration, the recorded commands and the journal checked
    // below come from this run alone.
    Sandbox sandbox;
    fs::path program = sandbox.install(GRP2LST_PATH, "grp2lst");
    // A case with no DMARC lines leaves only the route and the test gateway's settings.
    write_file(sandbox.bin() / "grp2lst.cfg",
               "List local.gardening gardening@lists.example.org\n" + test.config + kTestGateway);
    sandbox.install_recorder({"rmail"});
    const std::string article = "Newsgroups: local.gardening\n" + test.from + test.more +
                                "Subject: Tomatoes\nMessage-ID: <1.t@x.example>\n\nSow them.\n";
    // The environment gives the program the responder's address and port, so that the policies
    // come from kPolicies.
    RunResult run = sandbox.run(
        program, {.standard_input = article,
                  .environment = {{"LISTGATE_TEST_RESOLVER", responder.address()}}});
    EXPECT_EQ(run.status, 0) << run.error_output;
    Sandbox::HandOff handed = sandbox.take_hand_off();
    // Exactly one command: the article is mailed once, rewritten or not. An ASSERT that fails
    // leaves the whole test, so later cases don't run.
    ASSERT_EQ(handed.commands.size(), 1u);
    // An exact match: a field added, lost or moved among the two fails the case, as when the
    // poster's own Reply-To must stay in front of the new From.
    EXPECT_EQ(from_fields(handed.input), test.mailed_from) << handed.input;
    // The fields next to From come through unchanged and still side by side.
    EXPECT_NE(handed.input.find("Subject: Tomatoes\nMessage-ID: <1.t@x.example>\n"),
              std::string::npos);
    EXPECT_TRUE(handed.input.ends_with("\n\nSow them.\n"));
    std::vector<std::string> journal = journal_lines(sandbox.work() / "journal");
    // Checked before journal[0] is used.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find(" outcome=mailed "), std::string::npos) << journal[0];
    // Needs a check of its own, as a search for an empty text would succeed on any line.
    if (test.reason.empty()) {
      EXPECT_EQ(journal[0].find("reason="), std::string::npos) << journal[0];
    } else {
      EXPECT_NE(journal[0].find(test.reason), std::string::npos) << journal[0];
    }
  }
}

// DMARC without the address that a rewritten From gets, or with a mode it
// does not know, keeps every article back.
TEST(Dmarc, SettingsThatCannotBeUsedAreRefused) {
  struct Case {
    std::string lines;
    std::string refusal;
  };
  // Each case breaks one thing: no address given, an unknown mode beside a usable address, and an
  // address without a domain.
  const Case cases[] = {
      {"DMARC Policy\n", "'DMARC' needs 'DMARCFrom'"},
      {"DMARC Sometimes\n" + kDmarc, "'Sometimes' is none of Always, Policy and Off"},
      {"DMARC Always\nDMARCFrom news-gateway\n", "'news-gateway' is not a mail address"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.lines);
    GatewayOutcome outcome = run_gateway_program(
        GRP2LST_PATH, "grp2lst",
        {"List local.gardening gardening@lists.example.org\n" + test.lines,
         "Newsgroups: local.gardening\nFrom: ann@reject.example\n\nbody\n"});
    // 75 is EX_TEMPFAIL, which asks for another try later; with no command recorded, it shows that
    // the article was not sent on.
    EXPECT_EQ(outcome.status, 75);
    EXPECT_NE(outcome.error_output.find(test.refusal), std::string::npos) << outcome.error_output;
    EXPECT_TRUE(outcome.commands.empty());
  }
}

}  // namespace
