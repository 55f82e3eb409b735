// The tests' DKIM signer, libopendkim's own: signs the message on standard
// input with the private key in KEY_FILE (PEM) for SELECTOR and DOMAIN, and
// writes it with its DKIM-Signature field first.
// Usage: dkim_sign KEY_FILE SELECTOR DOMAIN [simple] < message > signed
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

// C's _Bool is not a keyword of C++, so it reads as bool while the C header is parsed, and only
// there.
#define _Bool bool
#include <opendkim/dkim.h>
#undef _Bool

namespace {

// Casts without a copy: the text must live as long as the pointer is used.
const unsigned char* bytes(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

int fail(const std::string& what, DKIM_STAT status) {
  std::cerr << "dkim_sign: " << what << ": " << dkim_getresultstr(status) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "Usage: dkim_sign KEY_FILE SELECTOR DOMAIN [simple] < message\n";
    return 64;
  }
  std::ostringstream key_text;
  key_text << std::ifstream(argv[1]).rdbuf();
  std::string key = key_text.str();
  const std::string message((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
  // Anything but "simple" as the fourth argument, or none, gives relaxed.
  const dkim_canon_t canon =
      argc > 4 && std::string(argv[4]) == "simple" ? DKIM_CANON_SIMPLE : DKIM_CANON_RELAXED;
  DKIM_LIB* library = dkim_init(nullptr, nullptr);
  // Lets the library take bare LF line ends in the body as CR LF, the form that DKIM hashes.
  unsigned flags = DKIM_LIBFLAGS_FIXCRLF;
  dkim_options(library, DKIM_OP_SETOPT, DKIM_OPTS_FLAGS, &flags, sizeof flags);
  DKIM_STAT status = DKIM_STAT_OK;
  auto* key_bytes = reinterpret_cast<unsigned char*>(key.data());
  // One canonicalization serves both header and body; the length of -1 signs the whole body.
  DKIM* dkim = dkim_sign(library, bytes("test"), nullptr, key_bytes, bytes(argv[2]),
                         bytes(argv[3]), canon, canon, DKIM_SIGN_RSASHA256, -1, &status);
  if (dkim == nullptr) return fail("sign", status);
  // The header's lines up to the empty one (LF or CR LF), folded fields
  // whole, each without its last line end.
  std::size_t start = 0;
  std::string field;
  // Hands over the field gathered so far and empties it. With nothing gathered, as at the first
  // line, it succeeds without a call. "Subject: a\n b\n" goes in as "Subject: a\n b": the inner
  // fold stays.
  auto give = [&]() {
    if (field.empty()) return DKIM_STAT_OK;
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r')) field.pop_back();
    DKIM_STAT given =
        dkim_header(dkim, reinterpret_cast<unsigned char*>(field.data()), field.size());
    field.clear();
    return given;
  };
  while (start < message.size()) {
    std::size_t stop = message.find('\n', start);
    stop = stop == std::string::npos ? message.size() : stop + 1;
    std::string line = message.substr(start, stop - start);
    // Moved on before the test for the empty line, so that after the break start is the body's
    // first byte.
    start = stop;
    if (line == "\n" || line == "\r\n") break;
    // A line that starts with neither space nor tab begins a new field, so the one before it is
    // complete; a continuation line skips the call and is joined on.
    if (line[0] != ' ' && line[0] != '\t' && (status = give()) != DKIM_STAT_OK) {
      return fail("header", status);
    }
    field += line;
  }
  // No further line follows the last field to push it out.
  if ((status = give()) != DKIM_STAT_OK) return fail("header", status);
  std::string body = message.substr(std::min(start, message.size()));
  if ((status = dkim_eoh(dkim)) != DKIM_STAT_OK) return fail("end of header", status);
  if (!body.empty()) {
    status = dkim_body(dkim, reinterpret_cast<unsigned char*>(body.data()), body.size());
    if (status != DKIM_STAT_OK) return fail("body", status);
  }
  if ((status = dkim_eom(dkim, nullptr)) != DKIM_STAT_OK) return fail("end", status);
  unsigned char* signature = nullptr;
  std::size_t length = 0;
  const std::string name = "DKIM-Signature: ";
  // The name's length tells the library how much of the first line is taken already when it folds
  // the value.
  status = dkim_getsighdr_d(dkim, name.size(), &signature, &length);
  if (status != DKIM_STAT_OK) return fail("signature", status);
  // The message goes out as it was read, LF line ends included.
  std::cout << name << std::string(reinterpret_cast<char*>(signature), length) << "\n"
            << message;
  dkim_free(dkim);
  dkim_close(library);
  return std::cout.flush() ? 0 : 1;
}
