#include "post/settings.h"

#include <charconv>
#include <cstring>

#include "post/news_keys.h"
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
static_assert(std::size(kNewsServerKeys) == kTimeout + 1);

// A whole number in [least, most], or -1.
long whole_number(std::string_view text, long least, long most) {
  long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    return -1;
  }
  return value;
}

// Seconds, a fraction allowed ("0.5"), as milliseconds; -1 when not so.
long milliseconds(std::string_view text) {
  std::size_t dot = text.find('.');
  long seconds = whole_number(text.substr(0, dot), 0, 86400);
  if (seconds < 0) return -1;
  long thousandths = 0;
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || whole_number(fraction, 0, 999) < 0) return -1;
    thousandths = whole_number(fraction, 0, 999);
    for (std::size_t digits = fraction.size(); digits < 3; ++digits) thousandths *= 10;
  }
  long total = seconds * 1000 + thousandths;
  return total > 0 ? total : -1;
}

}  // namespace

SettingsLoad load_post_settings(const std::string& config_path, PostSettings& settings,
                                std::string& refusal, ConfigObserver* observer) {
  ConfigRefusals refusals(observer);
  ServerSettings& server = settings.server;
  SharedSettingsReader shared(settings.shared, refusals, observer);
  int error = use_config_entries(config_path, observer, [&](const ConfigEntry& entry) {
    const std::string& value = entry.value;
    auto set = [&](bool valid, const char* why) {
      if (!valid) {
        refusals.refuse(entry, "'" + value + "' " + why);
      } else if (observer != nullptr) {
        observer->setting_made(entry);
      }
    };
    switch (find_key(kNewsServerKeys, entry.key)) {
      case kServer:
        server.host = value;
        set(!value.empty() && value.find_first_of(" \t/") == std::string::npos,
            "is not a host name or address");
        return;
      case kPort: {
        long port = whole_number(value, 1, 65535);
        server.port = static_cast<int>(port);
        set(port > 0, "is not a port number (1 to 65535)");
        return;
      }
      case kTls:
        if (equals_ignoring_ascii_case(value, "no")) {
          server.tls = ServerSettings::Tls::kNone;
        } else if (equals_ignoring_ascii_case(value, "starttls")) {
          server.tls = ServerSettings::Tls::kStartTls;
        } else if (equals_ignoring_ascii_case(value, "implicit")) {
          server.tls = ServerSettings::Tls::kImplicit;
        } else {
          set(false, "is not No, STARTTLS or Implicit");
          return;
        }
        set(true, "");
        return;
      case kCaFile:
        server.ca_file = value;
        set(!value.empty(), "names no file");
        return;
      case kMethod:
        if (equals_ignoring_ascii_case(value, "post")) {
          server.method = ServerSettings::Method::kPost;
        } else if (equals_ignoring_ascii_case(value, "ihave")) {
          server.method = ServerSettings::Method::kIhave;
        } else {
          set(false, "is not POST or IHAVE");
          return;
        }
        set(true, "");
        return;
      case kUser:
        server.user = value;
        set(!value.empty() && value.find_first_of(" \t") == std::string::npos,
            "is not a user name (no blanks)");
        return;
      case kPasswordFile:
        settings.password_file = value;
        set(!value.empty(), "names no file");
        return;
      case kTimeout: {
        long timeout = milliseconds(value);
        server.timeout_ms = static_cast<int>(timeout);
        set(timeout > 0, "is not a number of seconds greater than 0");
        return;
      }
      default:
        shared.read(entry);
        return;  // lst2grp's own keys, and others
    }
  });
  if (error != 0) {
    refusal = std::strerror(error);
    return SettingsLoad::kUnreadable;
  }
  if (!refusals.any() && !server.user.empty() && settings.password_file.empty()) {
    refusal = "NewsUser is set but no NewsPasswordFile";
    return SettingsLoad::kRefused;
  }
  if (!refusals.any()) return SettingsLoad::kLoaded;
  refusal = refusals.first();
  return SettingsLoad::kRefused;
}
