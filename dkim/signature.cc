/*
 * Feeds one message to libopendkim piece by piece and turns the result for each signature into
 * SignatureFindings. The calls must come in the order start(), header_line(), end_header(),
 * body(), finish(), and they share the handles that Library owns. body_wanted_ is the gate between
 * them: start() sets it once the message handle exists, and a failure or a message without a
 * signature clears it, after which further lines and bytes are dropped. The first failure waits in
 * error_ until finish() reports it.
 */
#include "dkim/signature.h"

#include <openssl/crypto.h>

#include <new>

// dkim.h is C, with C's _Bool in its prototypes.
#define _Bool bool
#include <opendkim/dkim.h>
#undef _Bool

namespace {

const unsigned char* as_bytes(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

// How long a DNS query for a key may take, in seconds.
constexpr unsigned kKeyQuerySeconds = 10;

// A code that the library has no text for is shown by its number, because a std::string must not
// be built from a null pointer.
std::string status_text(DKIM_STAT status) {
  const char* text = dkim_getresultstr(status);
  return text != nullptr ? text : "status " + std::to_string(status);
}

}  // namespace

// The message handle was made from the library handle, so it is freed first. key_file is a member,
// destroyed only after the destructor's body has run, so the library's pointer to it holds until
// dkim_close() is done.
struct SignatureCheck::Library {
  DKIM_LIB* library = nullptr;
  DKIM* message = nullptr;
  std::string key_file;  // the library keeps a pointer to it
  ~Library() {
    if (message != nullptr) dkim_free(message);
    if (library != nullptr) dkim_close(library);
  }
};

// Defined here, where Library is a complete type: std::unique_ptr cannot delete it in a file that
// sees only the header's declaration.
SignatureCheck::SignatureCheck() = default;
SignatureCheck::~SignatureCheck() = default;

// Keeps the first reason only, and closes the gate so that the library gets no more of the
// message.
void SignatureCheck::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  body_wanted_ = false;
}

void SignatureCheck::start(const std::optional<std::string>& key_file) {
  // The library's OpenSSL reads no configuration file, and so loads no
  // module that one names: a run uses only what is linked into it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  library_ = std::make_unique<Library>();
  library_->library = dkim_init(nullptr, nullptr);
  if (library_->library == nullptr) return fail("the DKIM library could not start");
  DKIM_LIB* library = library_->library;
  // Has the library treat bare line ends in the body as CR LF, the form in which a body is hashed;
  // a message stored with plain LF would otherwise not match its signature.
  unsigned flags = DKIM_LIBFLAGS_FIXCRLF;
  unsigned timeout = kKeyQuerySeconds;
  bool set = dkim_options(library, DKIM_OP_SETOPT, DKIM_OPTS_FLAGS, &flags, sizeof flags) ==
                 DKIM_STAT_OK &&
             dkim_options(library, DKIM_OP_SETOPT, DKIM_OPTS_TIMEOUT, &timeout, sizeof timeout) ==
                 DKIM_STAT_OK;
  if (set && key_file) {
    library_->key_file = *key_file;
    dkim_query_t method = DKIM_QUERY_FILE;
    set = dkim_options(library, DKIM_OP_SETOPT, DKIM_OPTS_QUERYMETHOD, &method,
                       sizeof method) == DKIM_STAT_OK &&
          dkim_options(library, DKIM_OP_SETOPT, DKIM_OPTS_QUERYINFO,
                       library_->key_file.data(), library_->key_file.size()) == DKIM_STAT_OK;
  }
  if (!set) return fail("the DKIM library took no options");
  DKIM_STAT status = DKIM_STAT_OK;
  library_->message = dkim_verify(library, as_bytes("lst2grp"), nullptr, &status);
  if (library_->message == nullptr) return fail("the DKIM library: " + status_text(status));
  body_wanted_ = true;
}

// Hands over the gathered field without its last line end, while those inside a folded field stay:
// of the 10 bytes "A: b\r\n c\r\n" the library gets the first 8. Nothing gathered is no error, as
// at the first field of a header.
void SignatureCheck::end_field() {
  if (field_.empty()) return;
  std::size_t length = field_.size();
  if (length > 0 && field_[length - 1] == '\n') --length;
  if (length > 0 && field_[length - 1] == '\r') --length;
  DKIM_STAT status =
      dkim_header(library_->message, reinterpret_cast<unsigned char*>(field_.data()), length);
  field_.clear();
  if (status != DKIM_STAT_OK) fail("a header field: " + status_text(status));
}

void SignatureCheck::header_line(std::string_view line) {
  // Taken before at_line_start_ moves on to describe the end of this piece.
  const bool starts_line = at_line_start_;
  at_line_start_ = line.ends_with('\n');
  if (!body_wanted_) return;
  // The envelope line that a mail server writes before the header.
  if (first_line_ && line.starts_with("From ")) in_envelope_ = true;
  first_line_ = false;
  // An envelope line may come in several pieces. The state lasts until the piece that ends in a
  // newline, so that the rest of the line is not taken for a header field.
  if (in_envelope_) {
    in_envelope_ = !at_line_start_;
    return;
  }
  // Counted before the piece is stored, which bounds what field_ can grow to. A header of exactly
  // 1048576 bytes still passes.
  header_bytes_ += line.size();
  if (header_bytes_ > kHeaderLimit) {
    return fail("the header is larger than " + std::to_string(kHeaderLimit / 1024) + " KiB");
  }
  // A later piece of a long line, or a line that begins with a space or tab, belongs to the field
  // being gathered. Any other line completes that field, so it is handed over first.
  const bool continues = !starts_line || line.starts_with(' ') || line.starts_with('\t');
  try {
    if (!continues) end_field();
    // A field folded over lines is given with CR LF between them, as it
    // was signed: the library unfolds only that.
    if (line.ends_with("\n") && !line.ends_with("\r\n")) {
      field_ += line.substr(0, line.size() - 1);
      field_ += "\r\n";
    } else {
      field_ += line;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    fail("out of memory");
  }
}

void SignatureCheck::end_header() {
  if (!body_wanted_) return;
  try {
    end_field();
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return fail("out of memory");
  }
  // end_field() may just have failed, and dkim_eoh() must not follow a field that the library
  // refused.
  if (!body_wanted_) return;
  // DKIM_STAT_BADSIG is a verdict on a signature, which finish() lists, so the check goes on;
  // error_ is for a check that could not be made.
  DKIM_STAT status = dkim_eoh(library_->message);
  // Without a signature there is nothing more to check.
  if (status == DKIM_STAT_NOSIG) {
    body_wanted_ = false;
  } else if (status != DKIM_STAT_OK && status != DKIM_STAT_BADSIG) {
    fail("the header: " + status_text(status));
  }
}

void SignatureCheck::body(std::string_view bytes) {
  if (!body_wanted_ || bytes.empty()) return;
  // The library reads the bytes only, whatever its prototype says.
  auto* data = const_cast<unsigned char*>(as_bytes(bytes.data()));
  DKIM_STAT status = dkim_body(library_->message, data, bytes.size());
  if (status != DKIM_STAT_OK && status != DKIM_STAT_BADSIG) {
    fail("the body: " + status_text(status));
  }
}

SignatureFindings SignatureCheck::finish() {
  SignatureFindings findings;
  if (!error_.empty() || library_ == nullptr || library_->message == nullptr) {
    findings.error = error_.empty() ? "it was never begun" : error_;
    findings.out_of_memory = out_of_memory_;
    return findings;
  }
  DKIM* message = library_->message;
  // Skipped when the header held no signature. The statuses let through below concern signatures
  // or their keys, and the loop gives the reason for each signature; another status, such as
  // DKIM_STAT_NORESOURCE, ends the check as an error.
  if (body_wanted_) {
    bool testing = false;
    DKIM_STAT status = dkim_eom(message, &testing);
    if (status != DKIM_STAT_OK && status != DKIM_STAT_BADSIG && status != DKIM_STAT_NOSIG &&
        status != DKIM_STAT_NOKEY && status != DKIM_STAT_CANTVRFY &&
        status != DKIM_STAT_KEYFAIL && status != DKIM_STAT_REVOKED &&
        status != DKIM_STAT_SYNTAX) {
      findings.error = "the end of the message: " + status_text(status);
      return findings;
    }
  }
  DKIM_SIGINFO** signatures = nullptr;
  int count = 0;
  // A list that cannot be had counts as empty: nothing verified, nothing failed.
  if (dkim_getsiglist(message, &signatures, &count) != DKIM_STAT_OK) count = 0;
  for (int i = 0; i < count; ++i) {
    DKIM_SIGINFO* signature = signatures[i];
    const unsigned char* domain_bytes = dkim_sig_getdomain(signature);
    std::string domain = domain_bytes != nullptr
                             ? std::string(reinterpret_cast<const char*>(domain_bytes))
                             : std::string("(no domain)");
    const unsigned flags = dkim_sig_getflags(signature);
    const int body_hash = dkim_sig_getbh(signature);
    // Both tests are needed, since the flag does not vouch for the body: a signature that passes
    // over a changed body has DKIM_SIGFLAG_PASSED set but no matching hash, and is listed as
    // failed.
    if ((flags & DKIM_SIGFLAG_PASSED) != 0 && body_hash == DKIM_SIGBH_MATCH) {
      findings.verified.push_back(std::move(domain));
      continue;
    }
    std::string why;
    if ((flags & DKIM_SIGFLAG_PROCESSED) == 0) {
      why = "not checked";
    } else if ((flags & DKIM_SIGFLAG_PASSED) != 0) {
      why = "the body is not the one signed";
    } else {
      const char* text = dkim_sig_geterrorstr(dkim_sig_geterror(signature));
      why = text != nullptr ? text : "does not verify";
    }
    findings.failed.push_back(domain + ": " + why);
  }
  return findings;
}
