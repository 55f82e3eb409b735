// What a route can require as proof that the list itself sent a message,
// and whether a message gives it: the secret address extension under which
// the gateway is subscribed, the list manager's bounce address as the
// envelope sender, a DKIM signature of the list's domain. A route without
// proof takes whatever carries its match text, which anyone can write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The proof that the routes to one newsgroup require; an empty member asks
// for nothing. Every one that is set must hold.
struct ListProof {
  std::string newsgroup;
  // "RequireSecret GROUP SECRET": the envelope recipient's address extension
  // (after the first "+" of its local part) is SECRET.
  std::string secret;
  // "RequireSender GROUP PATTERN": the envelope sender matches PATTERN, in
  // which "*" stands for any run of bytes; compared without regard to case.
  std::string sender_pattern;
  // "RequireSignature GROUP DOMAIN": a DKIM signature of DOMAIN (d=) that
  // verifies.
  std::string signing_domain;
};

// The shortest and longest secret, of letters and digits: long enough that
// no one guesses it, short enough for every list manager's address field.
constexpr std::size_t kShortestSecret = 8;
constexpr std::size_t kLongestSecret = 64;

// Why `secret` cannot be a route's secret, or empty when it can.
std::string secret_flaw(std::string_view secret);
// Why `pattern` cannot be an envelope sender pattern: it must be a mail
// address where each "*" is read as one letter. Empty when it can be.
std::string sender_pattern_flaw(std::string_view pattern);
// Why `domain` cannot be a signing domain. Empty when it can be.
std::string signing_domain_flaw(std::string_view domain);

// `value` ("GROUP SECRET") as a line of output or a log may show it: the
// secret's first two bytes, the rest as "...".
std::string hidden_secret(std::string_view value);

// The envelope of a delivery, as the mail server tells a command
// (Postfix local(8) and pipe(8), Exim's pipe transport): RECIPIENT and SENDER.
struct Envelope {
  bool has_recipient = false;
  std::string recipient;
  bool has_sender = false;
  std::string sender;
};

// The envelope from this process's environment.
Envelope envelope_from_environment();

// The address extension of `recipient`: what stands between the first "+"
// of its local part and the "@"; empty when it has none.
std::string_view address_extension(std::string_view recipient);

// Whether `given` is `secret`, the case of letters aside (a mail server or a
// list manager may lower an address), in a time that depends on the secret's
// length only, not on where the two differ.
bool is_secret(std::string_view secret, std::string_view given);

// Whether `line` holds `extension` ("+SECRET"), the case of letters aside:
// a header field that a mail server or a list manager wrote with the
// gateway's address (Delivered-To, a VERP Return-Path), which is kept out of
// the article.
bool holds_extension(std::string_view line, std::string_view extension);

// Whether `address` matches `pattern` ("*" any run of bytes, case ignored).
bool matches_sender_pattern(std::string_view pattern, std::string_view address);

// What the DKIM check found: the domains whose signatures verified, and for
// each signature that did not, its domain and why.
struct SignatureFindings {
  std::vector<std::string> verified;
  std::vector<std::string> failed;  // "DOMAIN: WHY"
  std::string error;                // the check could not be made: why
  bool out_of_memory = false;       // and that is why: the message is kept
};

// The DKIM check of one message by lst2grp-dkim, fed as it is read: the
// header as the mail server gave it, the empty line, the body. lst2grp
// never links the DKIM library itself: it starts the program only for a
// route that requires a signature.
class SignatureChecker {
 public:
  // Starts `checker` with the key file, where there is one.
  void start(const std::string& checker, const std::optional<std::string>& key_file);
  void feed(std::string_view bytes);
  // The program's findings, once its input has ended.
  SignatureFindings finish();

  // The most bytes of its lines that are read.
  static constexpr std::size_t kFindingsLimit = 16 * 1024;

 private:
  std::optional<platform::FedProgram> program_;
  std::string checker_;
  std::string error_;
};

// One proof and whether the message gave it.
struct ProofStep {
  std::string required;  // what it is, for listgate explain
  std::string failure;   // empty: it held
};

// Each proof that `proof` requires, checked against the message's envelope
// and signatures (`signatures` is only looked at when a signature is
// required).
std::vector<ProofStep> check_proof(const ListProof& proof, const Envelope& envelope,
                                   const SignatureFindings& signatures);

// The reason with which a message that fails `steps` is filed: "not from
// the list: " and the first failure; empty when every step held.
std::string proof_refusal(const std::vector<ProofStep>& steps);
