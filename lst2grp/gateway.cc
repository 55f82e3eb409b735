#include "lst2grp/gateway.h"

#include "text/text.h"

namespace {

enum HeaderClass : int {
  kEnvelope = 1,
  kReceived = 2,
  kTo = 3,
  kPrecedence = 4,
  kCc = 5,
  kSubject = 6,
  kMessageId = 7,
};

// The Message-ID only for the log line, in the spellings that mailers write.
constexpr HeaderName kHeaderTable[] = {
    {"From", kEnvelope},          {"Received:", kReceived},     {"To:", kTo},
    {"Precedence:", kPrecedence}, {"Cc:", kCc},                 {"Subject:", kSubject},
    {"Message-ID:", kMessageId},  {"Message-Id:", kMessageId}, {"Message-id:", kMessageId},
};

bool route_matches(const ListRoute& route, std::string_view line) {
  return begins_with_header_name(line, route.header_name) &&
         line.find(route.match_text, route.header_name.size() + 1) != std::string_view::npos;
}

}  // namespace

ListToNewsGateway::ListToNewsGateway() : classifier_(kHeaderTable) {}

bool ListToNewsGateway::load_settings(const std::string& config_path) {
  return load_list_settings(config_path, settings_);
}

const ListRoute* ListToNewsGateway::find_route(std::string_view line) const {
  // The route of the last "List" line is tried first.
  for (auto route = settings_.routes.rbegin(); route != settings_.routes.rend(); ++route) {
    if (route_matches(*route, line)) return &*route;
  }
  return nullptr;
}

void ListToNewsGateway::filter_line(std::string_view line, SpoolWriter& spool) {
  LineClass line_class = classifier_.classify_line(line);

  // The route search sees each line that does not continue another as it was
  // read, whatever its class.
  if (route_ == nullptr && !line_class.continues) {
    if (const ListRoute* route = find_route(line)) {
      spool.write("Newsgroups: ");
      spool.write(route->newsgroup);
      spool.write("\n");
      route_ = route;
    }
  }

  switch (line_class.code) {
    case kNoClass:
      spool.write(line);
      return;
    case kMessageId:
      if (line_class.name_length > 0) message_id_.keep_first(line, line_class.name_length);
      spool.write(line);
      return;
    case kSubject: {
      // Only a tag right after "Subject:" and one white-space byte goes, and
      // only on the line itself, not on a continuation line.
      std::size_t tag_start = line_class.name_length + 1;
      if (settings_.clear_subject && line_class.name_length > 0 && line.size() > tag_start &&
          line[tag_start] == '[') {
        std::size_t tag_end = line.find(']', tag_start + 1);
        if (tag_end != std::string_view::npos) {
          std::string_view rest = line.substr(tag_end + 1);
          if (!rest.empty() && is_white_space(rest.front()) && rest.front() != '\n') {
            rest.remove_prefix(1);
          }
          spool.write(line.substr(0, tag_start));
          spool.write(rest);
          return;
        }
      }
      spool.write(line);
      return;
    }
    default:
      return;  // a delivery header, or a line that continues one
  }
}

std::optional<std::string> ListToNewsGateway::handoff_command() const {
  std::string command = settings_.handoff_command.value_or("msg2echo");
  command += " -r < ";
  command += spool_name();
  return command;
}

std::optional<LogFacts> ListToNewsGateway::log_facts() const {
  if (!settings_.log_to_system) return std::nullopt;
  LogFacts facts{message_id_.value(), "route=none"};
  if (route_ != nullptr) {
    facts.route = "newsgroup=" + route_->newsgroup + " header=" + route_->header_name;
  }
  return facts;
}

void ListToNewsGateway::release_settings() {
  route_ = nullptr;
  settings_ = ListSettings();
}
