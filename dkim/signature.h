// The DKIM check of a message, by libopendkim, for lst2grp-dkim: the
// header fields as the message holds them, then its body, then the
// findings. Keys come from DNS or from a local key file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lst2grp/proof.h"

class SignatureCheck {
 public:
  SignatureCheck();
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // Begins the check of one message, its keys from `key_file` (lines of
  // "SELECTOR._domainkey.DOMAIN KEY-RECORD") where given, else from DNS.
  // A failure is kept for the findings.
  void start(const std::optional<std::string>& key_file);
  // Each header line as the frame gives it (a line over its limit in
  // pieces), its line end included; the envelope's "From " line is left out.
  void header_line(std::string_view line);
  void end_header();
  // The body's bytes, in pieces; the empty line that ends the header is not
  // one of them.
  void body(std::string_view bytes);
  // What was found once the body has ended.
  SignatureFindings finish();

  // The most bytes of a header that is checked; a larger header is not.
  static constexpr std::size_t kHeaderLimit = 1024 * 1024;

 private:
  void end_field();
  void fail(std::string why);

  struct Library;
  std::unique_ptr<Library> library_;
  std::string field_;  // the header field being gathered
  std::size_t header_bytes_ = 0;
  bool at_line_start_ = true;
  bool first_line_ = true;
  bool in_envelope_ = false;
  bool body_wanted_ = false;
  bool out_of_memory_ = false;
  std::string error_;
};
