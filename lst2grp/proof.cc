/*
 * Decides whether a message came from the mailing list it claims, by up to three proofs: a secret
 * in the recipient address, a pattern for the envelope sender, and a DKIM signature of a given
 * domain. A separate checker program judges the signatures: it is started, fed the message in
 * pieces and then finished, which gives the findings. Those and the envelope, read from the
 * environment, go to check_proof(), and proof_refusal() turns its steps into one reason.
 * Throughout, an empty string means that nothing is wrong. Other functions judge the configured
 * values and hide secrets in what is shown.
 */
#include "lst2grp/proof.h"

#include <algorithm>
#include <cstring>

#include "header/syntax.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The kind decides what `value` means: an exit status, a signal number or, for a program that
// never started, an errno value, which the line after the switch puts into words.
std::string outcome_text(const platform::CommandOutcome& outcome) {
  switch (outcome.kind) {
    case platform::CommandOutcome::Kind::kExited:
      return "exit status " + std::to_string(outcome.value);
    case platform::CommandOutcome::Kind::kSignaled:
      return "killed by signal " + std::to_string(outcome.value);
    case platform::CommandOutcome::Kind::kNotStarted:
      break;
  }
  return std::strerror(outcome.value);
}

bool is_letter_or_digit(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

// What came from outside, cut to `limit` bytes: the lines that show a
// reason escape it by their own rule (text/text.h, escaped_for_line).
std::string shown_text(std::string_view text, std::size_t limit) {
  std::string shown(text.substr(0, limit));
  if (text.size() > limit) shown += "...";
  return shown;
}

std::string shown_address(std::string_view address) {
  std::string shown = shown_text(address, 128);
  shown.insert(shown.begin(), '\'');
  shown.push_back('\'');
  return shown;
}

// The recipient with its extension hidden: what a log line or a filed
// message's reason may say of it.
std::string hidden_recipient(std::string_view recipient) {
  std::size_t plus = recipient.find('+');
  std::size_t at = recipient.rfind('@');
  if (plus == std::string_view::npos || (at != std::string_view::npos && plus > at)) {
    return shown_address(recipient);
  }
  std::string shown(recipient.substr(0, plus + 1));
  shown += "...";
  if (at != std::string_view::npos) shown += recipient.substr(at);
  return shown_address(shown);
}

std::string secret_failure(std::string_view secret, const Envelope& envelope) {
  if (!envelope.has_recipient) {
    return "the mail server named no envelope recipient (RECIPIENT), so no secret";
  }
  std::string_view extension = address_extension(envelope.recipient);
  if (extension.empty()) {
    return "the envelope recipient " + shown_address(envelope.recipient) + " holds no secret";
  }
  // From here on the address may hold nearly the right secret, so the reason shows it only through
  // hidden_recipient().
  if (!is_secret(secret, extension)) {
    return "the envelope recipient " + hidden_recipient(envelope.recipient) +
           " holds a wrong secret";
  }
  return {};
}

std::string sender_failure(std::string_view pattern, const Envelope& envelope) {
  if (!envelope.has_sender) return "the mail server named no envelope sender (SENDER)";
  if (!matches_sender_pattern(pattern, envelope.sender)) {
    return "the envelope sender " + shown_address(envelope.sender) + " is not " +
           shown_address(pattern);
  }
  return {};
}

// One verified signature of the domain is enough, whatever else failed and even if the checker
// reported an error. Domains must be equal apart from case: a signature of "lists.example.org"
// does not count for "example.org". Failing that, the reason names the checker's error first, then
// the lack of any signature, then what was found instead.
std::string signature_failure(std::string_view domain, const SignatureFindings& found) {
  for (const std::string& verified : found.verified) {
    if (equals_ignoring_ascii_case(verified, domain)) return {};
  }
  std::string why;
  if (!found.error.empty()) {
    why = "its DKIM signatures could not be checked: " + found.error;
  } else if (found.verified.empty() && found.failed.empty()) {
    why = "it has no DKIM signature";
  } else {
    why = "it has no DKIM signature of ";
    why += domain;
    why += " that verifies";
    std::string seen;
    for (const std::string& domain_signed : found.verified) {
      seen += (seen.empty() ? "" : ", ") + domain_signed + ": verifies";
    }
    for (const std::string& failed : found.failed) seen += (seen.empty() ? "" : ", ") + failed;
    why += " (" + shown_text(seen, 300) + ")";
  }
  return why;
}

}  // namespace

std::string secret_flaw(std::string_view secret) {
  if (secret.size() < kShortestSecret || secret.size() > kLongestSecret) {
    return "a secret is " + std::to_string(kShortestSecret) + " to " +
           std::to_string(kLongestSecret) + " letters and digits, not " +
           std::to_string(secret.size()) + " bytes";
  }
  for (char byte : secret) {
    if (!is_letter_or_digit(byte)) return "a secret holds only letters and digits";
  }
  return {};
}

std::string sender_pattern_flaw(std::string_view pattern) {
  std::string address(pattern);
  for (char& byte : address) {
    if (byte == '*') byte = 'x';
  }
  if (pattern.size() > 254 || !is_mail_address(address)) {
    return single_quoted(pattern) +
           " is no envelope sender pattern: a mail address in which '*' stands for any text";
  }
  return {};
}

// The domain is checked as part of an address, behind a local part known to be good, so a failure
// can only come from the domain.
std::string signing_domain_flaw(std::string_view domain) {
  std::string address = "x@";
  address += domain;
  if (domain.size() > 253 || !is_mail_address(address)) {
    return single_quoted(domain) + " is no domain name";
  }
  return {};
}

std::string hidden_secret(std::string_view value) {
  std::size_t blank = value.find_first_of(" \t");
  if (blank == std::string_view::npos) return "...";
  std::size_t start = value.find_first_not_of(" \t", blank);
  if (start == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, std::min(value.size(), start + 2))) + "...";
}

Envelope envelope_from_environment() {
  // The two flags keep a variable that was not given apart from one with an empty value; the
  // reasons for a refusal differ.
  Envelope envelope;
  if (std::optional<std::string> recipient = platform::environment_value("RECIPIENT")) {
    envelope.has_recipient = true;
    envelope.recipient = std::move(*recipient);
  }
  if (std::optional<std::string> sender = platform::environment_value("SENDER")) {
    envelope.has_sender = true;
    envelope.sender = std::move(*sender);
  }
  return envelope;
}

std::string_view address_extension(std::string_view recipient) {
  std::string_view local = recipient.substr(0, recipient.rfind('@'));
  std::size_t plus = local.find('+');
  return plus == std::string_view::npos ? std::string_view() : local.substr(plus + 1);
}

// Differences are gathered instead of returning at the first, so the time taken does not tell how
// many leading bytes were right. Unequal lengths count from the start: for the secret "abc",
// "abcd" fails though the loop finds no difference. Case is ignored, so "ABC" passes.
bool is_secret(std::string_view secret, std::string_view given) {
  // Every byte of the secret is compared, whatever the first that differs.
  unsigned difference = secret.size() == given.size() ? 0U : 1U;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const char other = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(lower_ascii(secret[i]) ^ lower_ascii(other));
  }
  return difference == 0;
}

bool holds_extension(std::string_view line, std::string_view extension) {
  // An empty extension would be found in every line, so it is ruled out first.
  if (extension.empty() || line.size() < extension.size()) return false;
  for (std::size_t start = 0; start + extension.size() <= line.size(); ++start) {
    if (equals_ignoring_ascii_case(line.substr(start, extension.size()), extension)) return true;
  }
  return false;
}

bool matches_sender_pattern(std::string_view pattern, std::string_view address) {
  // Greedy matching with one point to go back to: the last "*" seen.
  std::size_t p = 0;
  std::size_t a = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_at = 0;
  while (a < address.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_at = a;
    } else if (p < pattern.size() && lower_ascii(pattern[p]) == lower_ascii(address[a])) {
      ++p;
      ++a;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The last '*' takes one byte more and matching resumes behind it. With "a*bc" and "abbc",
      // the '*' first takes nothing, 'c' then meets the second 'b', and the retry with '*' taking
      // "b" succeeds. Earlier stars need no retry, since the last one can take up whatever they
      // would have.
      a = ++star_at;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The address is used up here, so only stars, which can stand for nothing, may be left of the
  // pattern.
  return p == pattern.size();
}

// A failed start is not returned but kept in `error_`: feed() then does nothing and finish()
// reports it, so the caller can go through the same calls either way.
void SignatureChecker::start(const std::string& checker,
                             const std::optional<std::string>& key_file) {
  checker_ = checker;
  std::vector<std::string> arguments;
  if (key_file) arguments.push_back(*key_file);
  program_.emplace(platform::start_fed_program(checker, arguments, true));
  if (!program_->started()) {
    error_ = "'" + checker + "' could not be started: " + std::strerror(program_->error());
  }
}

void SignatureChecker::feed(std::string_view bytes) {
  if (!error_.empty() || bytes.empty() || !program_) return;
  if (!program_->input().write_all(bytes.data(), bytes.size())) {
    // The error text is taken before stop(), whose own system calls could replace the last error.
    error_ = "'" + checker_ + "' took no more of the message: " + platform::last_error_text();
    program_->stop();
  }
}

SignatureFindings SignatureChecker::finish() {
  SignatureFindings findings;
  if (!program_ || !program_->started()) {
    findings.error = error_.empty() ? "it was never begun" : error_;
    return findings;
  }
  // Closing the input tells the checker that the message is complete. Without it, the checker
  // could wait for more while the loop below waits for its output.
  program_->input().close();
  // All of what it writes is read, so that it never waits on a full pipe;
  // only the first kFindingsLimit bytes are kept.
  std::string said;
  char buffer[4096];
  for (long count; (count = program_->output().read(buffer, sizeof buffer)) > 0;) {
    std::size_t room = kFindingsLimit - std::min(said.size(), kFindingsLimit);
    said.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  platform::CommandOutcome outcome = program_->wait();
  // An error from feed() stands, since the checker was stopped because of it and its exit would
  // only hide the cause.
  if (error_.empty() && !outcome.succeeded()) {
    error_ = "'" + checker_ + "' failed (" + outcome_text(outcome) + ")";
  }
  if (!error_.empty()) {
    findings.error = error_;
    return findings;
  }
  std::string_view rest(said);
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack its line end; the step over one is then limited to what is left, as
    // remove_prefix() must not go past the end.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with("verified ")) {
      findings.verified.emplace_back(line.substr(9));
    } else if (line.starts_with("failed ")) {
      findings.failed.emplace_back(line.substr(7));
    } else if (line.starts_with("error ") && findings.error.empty()) {
      // Only the first error is kept, and lines of another kind are passed over.
      findings.error = line.substr(6);
    }
  }
  return findings;
}

// Gives a step for each proof that the configuration asks for, passed or not, so that all of them
// can be shown. A step whose `failure` is empty has passed.
std::vector<ProofStep> check_proof(const ListProof& proof, const Envelope& envelope,
                                   const SignatureFindings& signatures) {
  std::vector<ProofStep> steps;
  if (!proof.secret.empty()) {
    steps.push_back({"the envelope recipient's secret (RequireSecret)",
                     secret_failure(proof.secret, envelope)});
  }
  if (!proof.sender_pattern.empty()) {
    steps.push_back({"the envelope sender " + proof.sender_pattern + " (RequireSender)",
                     sender_failure(proof.sender_pattern, envelope)});
  }
  if (!proof.signing_domain.empty()) {
    steps.push_back({"a DKIM signature of " + proof.signing_domain + " (RequireSignature)",
                     signature_failure(proof.signing_domain, signatures)});
  }
  return steps;
}

// The first failed step alone gives the reason, in the order of check_proof(). Without any steps
// nothing was required, and the message is not refused.
std::string proof_refusal(const std::vector<ProofStep>& steps) {
  for (const ProofStep& step : steps) {
    if (!step.failure.empty()) return "not from the list: " + step.failure;
  }
  return {};
}
