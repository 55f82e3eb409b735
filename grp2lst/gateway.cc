#include "grp2lst/gateway.h"

namespace {

enum HeaderClass : int {
  kEnvelope = 1,
  kReceived = 2,
  kTo = 3,
  kDistribution = 4,
  kCc = 5,
  kNewsgroups = 6,
  kSeenBy = 7,
  kMessageId = 8,
};

constexpr HeaderName kHeaderTable[] = {
    {"From", kEnvelope}, {"Received:", kReceived},     {"To:", kTo},
    {"Distribution:", kDistribution}, {"Cc:", kCc}, {"Newsgroups:", kNewsgroups},
    {"X-FTN-SEEN-BY:", kSeenBy},
    // Kept; only for the log line, in the spellings that news and mail write.
    {"Message-ID:", kMessageId}, {"Message-Id:", kMessageId}, {"Message-id:", kMessageId},
};

}  // namespace

NewsToListGateway::NewsToListGateway() : classifier_(kHeaderTable) {}

bool NewsToListGateway::load_settings(const std::string& config_path) {
  return load_group_settings(config_path, settings_);
}

void NewsToListGateway::filter_line(std::string_view line, SpoolWriter& spool) {
  LineClass line_class = classifier_.classify_line(line);
  if (line_class.code == kMessageId && line_class.name_length > 0) {
    message_id_.keep_first(line, line_class.name_length);
  }
  if (line_class.code == kNoClass || line_class.code == kMessageId) {
    spool.write(line);
    return;
  }
  // Only a line that itself begins with "Newsgroups:" is matched, never one
  // that continues it. The value follows exactly one white-space byte and
  // ends before the first CR or LF.
  if (target_ == nullptr && line_class.code == kNewsgroups && line_class.name_length > 0) {
    std::string_view value = line.substr(line_class.name_length + 1);
    value = value.substr(0, value.find_first_of("\r\n"));
    // The route of the last "List" line is tried first.
    for (auto route = settings_.routes.rbegin(); route != settings_.routes.rend();
         ++route) {
      if (route->newsgroup == value) {
        target_ = &*route;
        routed_ = true;
        break;
      }
    }
  }
}

std::optional<std::string> NewsToListGateway::handoff_command() const {
  if (target_ == nullptr) return std::nullopt;
  std::string command = settings_.handoff_command.value_or("rmail");
  command += ' ';
  command += target_->address;
  command += " < ";
  command += spool_name();
  return command;
}

std::optional<LogFacts> NewsToListGateway::log_facts() const {
  if (!settings_.log_to_system) return std::nullopt;
  LogFacts facts{message_id_.value(), "route=none"};
  if (target_ != nullptr) {
    facts.route = "newsgroup=" + target_->newsgroup + " address=" + target_->address;
  }
  return facts;
}

void NewsToListGateway::release_settings() {
  target_ = nullptr;
  settings_ = GroupSettings();
}
