#include "lst2grp/gateway.h"

#include "header/field.h"
#include "header/news_fields.h"
#include "text/text.h"

namespace {

enum HeaderClass : int {
  kEnvelope = 1,
  kReceived = 2,
  kTo = 3,
  kPrecedence = 4,
  kCc = 5,
  kSubject = 6,
  kMessageId = 7,  // kept; only for the log line
};

constexpr HeaderName kHeaderTable[] = {
    {"From", kEnvelope},          {"Received:", kReceived}, {"To:", kTo},
    {"Precedence:", kPrecedence}, {"Cc:", kCc},             {"Subject:", kSubject},
    {"Message-ID:", kMessageId},
};

bool route_matches(const ListRoute& route, std::string_view line,
                   const std::optional<FieldStart>& field) {
  std::optional<std::size_t> value_start = match_header_name(line, field, route.header_name);
  return value_start && line.find(route.match_text, value_text_start(line, *value_start)) !=
                            std::string_view::npos;
}

}  // namespace

ListToNewsGateway::ListToNewsGateway() : classifier_(kHeaderTable, kNewsServerFields) {}

SettingsLoad ListToNewsGateway::load_settings(const std::string& config_path,
                                              std::string& refusal) {
  return load_list_settings(config_path, settings_, refusal);
}

const ListRoute* ListToNewsGateway::find_route(std::string_view line) const {
  std::optional<FieldStart> field = field_start(line);
  // The route of the last "List" line is tried first.
  for (auto route = settings_.routes.rbegin(); route != settings_.routes.rend(); ++route) {
    if (route_matches(*route, line, field)) return &*route;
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
      if (!line_class.continues) message_id_.keep_first(line, line_class.value_start);
      spool.write(line);
      return;
    case kNewsServerField:
      // The article holds only the gateway's Newsgroups, and no field that
      // would have a server cancel, replace, approve or place it: the
      // sender's stays for the reader under a name that no server acts on.
      if (!line_class.continues) spool.write(kKeptFieldPrefix);
      spool.write(line);
      return;
    case kSubject: {
      // Only a tag right after "Subject:" and one white-space byte goes, and
      // only on the line itself, not on a continuation line.
      std::size_t blank = line_class.value_start;
      std::size_t tag_start = blank + 1;
      if (settings_.clear_subject && !line_class.continues && line.size() > tag_start &&
          is_white_space(line[blank]) && line[tag_start] == '[') {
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

HandOff ListToNewsGateway::hand_off() const {
  if (route_ == nullptr) {
    return {HandOff::Kind::kFile, "no route matched the message", settings_.refused_folder};
  }
  std::string command = settings_.handoff_command.value_or("msg2echo");
  command += " -r < ";
  command += spool_name();
  return {HandOff::Kind::kCommand, std::move(command), {}};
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
