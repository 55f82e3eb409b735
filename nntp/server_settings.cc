/*
 * Turns the text of configuration entries into ServerSettings, then loads the password those
 * settings point to. The calls build on each other: NewsServerReader::read() takes one entry at a
 * time, mismatch() looks at the result once the last is in, and read_password() needs the user and
 * file name they left. Small parsers answer -1 or false for text that does not fit. A refused
 * value goes to the refusals object and does not stop the reading, so one pass can report several.
 */
#include "nntp/server_settings.h"

#include <charconv>

#include "config/shared_settings.h"
#include "platform/platform.h"
#include "platform/shared_file.h"
#include "platform/socket.h"
#include "text/text.h"

namespace {

// The keys: those of kNewsServerKeys in their order.
enum Key : std::size_t {
  kServer,
  kPort,
  kTls,
  kCaFile,
  kMethod,
  kUser,
  kPasswordFile,
  kTimeout,
};
// Catches a key added on one side alone, as long as kTimeout stays the last; a changed order it
// does not notice.
static_assert(std::size(kNewsServerKeys) == kTimeout + 1);

// A whole number in [least, most], or -1.
long whole_number(std::string_view text, long least, long most) {
  long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "119x", " 119" and an empty value are refused, as is one
  // too large for a long.
  if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    return -1;
  }
  return value;
}

// Seconds, a fraction allowed ("0.5"), as milliseconds; -1 when not so.
long milliseconds(std::string_view text) {
  std::size_t dot = text.find('.');
  // Without a dot the whole text is the seconds. ".5" is refused, its seconds being empty. The
  // bound of 86400 keeps the result at 86400999 at most, which fits the int it ends up in.
  long seconds = whole_number(text.substr(0, dot), 0, 86400);
  if (seconds < 0) return -1;
  long thousandths = 0;
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || whole_number(fraction, 0, 999) < 0) return -1;
    thousandths = whole_number(fraction, 0, 999);
    // Scales by the digits written: "0.5" gives 5, then 50, then 500, while "0.05" gives 5, then
    // 50.
    for (std::size_t digits = fraction.size(); digits < 3; ++digits) thousandths *= 10;
  }
  long total = seconds * 1000 + thousandths;
  // Zero, as "0" or "0.000", counts as no valid time.
  return total > 0 ? total : -1;
}

// The words of a setting that takes one of a few, any case, and what each sets.
template <typename Setting>
struct SettingWord {
  std::string_view word;
  Setting setting;
};
constexpr SettingWord<ServerSettings::Tls> kTlsWords[] = {
    {"no", ServerSettings::Tls::kNone},
    {"starttls", ServerSettings::Tls::kStartTls},
    {"implicit", ServerSettings::Tls::kImplicit},
};
constexpr SettingWord<ServerSettings::Method> kMethodWords[] = {
    {"post", ServerSettings::Method::kPost},
    {"ihave", ServerSettings::Method::kIhave},
};

// Sets `setting` to the word's where `value` is one of `words`; false, with
// `setting` as it was, where it is none.
template <typename Setting, std::size_t kCount>
bool read_word(std::string_view value, const SettingWord<Setting> (&words)[kCount], Setting& setting) {
  for (const SettingWord<Setting>& word : words) {
    if (!equals_ignoring_ascii_case(value, word.word)) continue;
    setting = word.setting;
    return true;
  }
  return false;
}

}  // namespace

// True means that the key was recognised, even where its value was refused.
bool NewsServerReader::read(const ConfigEntry& entry) {
  const std::string& value = entry.value;
  // Each entry is either refused or told to the observer, never both. The field is assigned before
  // this runs, so the observer hears of a setting already made.
  auto set = [&](bool valid, const char* why) {
    if (!valid) {
      refusals_.refuse(entry, "'" + value + "' " + why);
    } else if (observer_ != nullptr) {
      observer_->setting_made(entry);
    }
  };
  switch (find_key(kNewsServerKeys, entry.key)) {
    case kServer:
      // Stored before it is checked, as are the port, file names, user and time-out: after a
      // refusal the field holds the refused value, or -1 for a number.
      server_.host = value;
      set(!value.empty() && value.find_first_of(" \t/") == std::string::npos,
          "is not a host name or address");
      return true;
    case kPort: {
      long port = whole_number(value, 1, 65535);
      server_.port = static_cast<int>(port);
      set(port > 0, "is not a port number (1 to 65535)");
      return true;
    }
    case kTls:
      set(read_word(value, kTlsWords, server_.tls), "is not No, STARTTLS or Implicit");
      return true;
    case kCaFile:
      server_.ca_file = value;
      set(!value.empty(), "names no file");
      return true;
    case kMethod:
      set(read_word(value, kMethodWords, server_.method), "is not POST or IHAVE");
      return true;
    case kUser:
      server_.user = value;
      set(!value.empty() && value.find_first_of(" \t") == std::string::npos,
          "is not a user name (no blanks)");
      return true;
    case kPasswordFile:
      server_.password_file = value;
      set(!value.empty(), "names no file");
      return true;
    case kTimeout: {
      long timeout = milliseconds(value);
      server_.timeout_ms = static_cast<int>(timeout);
      set(timeout > 0, "is not a number of seconds greater than 0");
      return true;
    }
    default:
      return false;
  }
}

// Asked after the last entry because the two keys may come in either order. A password file
// without a user is no mismatch: read_password() then leaves it unopened.
std::string NewsServerReader::mismatch() const {
  if (!server_.user.empty() && server_.password_file.empty()) {
    return "NewsUser is set but no NewsPasswordFile";
  }
  return {};
}

bool read_password(ServerSettings& server, std::string& failure) {
  if (server.user.empty()) return true;
  const std::string& path = server.password_file;
  // The administrator names the file: a symbolic link is followed, to a
  // regular file alone.
  std::string why;
  platform::File file = platform::open_shared_file(path, platform::SharedUse::kReadThroughLink, why);
  if (!file.is_open()) {
    failure = "cannot read NewsPasswordFile '" + path + "': " + why;
    return false;
  }
  // Owner and mode are asked of the opened file, the one read below, so a name that comes to stand
  // for another file meanwhile changes nothing.
  if (!platform::owned_by_this_user_or_root(file)) {
    failure = "NewsPasswordFile '" + path +
              "' belongs to another user than the one that reads it (or root)";
    return false;
  }
  if (!platform::readable_by_owner_only(file)) {
    failure = "NewsPasswordFile '" + path + "' may be read by others than its owner (chmod 600)";
    return false;
  }
  // A password is a line; a file of any size costs no more than this.
  constexpr std::size_t kMostPasswordFileBytes = 4096;
  std::string bytes;
  if (!platform::read_bounded(file, kMostPasswordFileBytes, bytes, why)) {
    failure = "cannot read NewsPasswordFile '" + path + "': " + why;
    return false;
  }
  // Stopping at CR as well as LF keeps a CRLF file's CR out of the password, and a line break out
  // of the AUTHINFO PASS command built from it.
  std::string password = bytes.substr(0, bytes.find_first_of("\r\n"));
  if (password.empty()) {
    failure = "NewsPasswordFile '" + path + "' holds no password";
    return false;
  }
  // Assigned after the last check, so a failure leaves the former password as it was.
  server.password = std::move(password);
  return true;
}
