#include "lst2grp/gateway.h"

#include <cstring>

#include "frame/outcome_report.h"
#include "header/field.h"
#include "header/marks.h"
#include "header/news_fields.h"
#include "header/syntax.h"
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
  kIdentifying = 8,  // From and Date, kept, and part of a made Message-ID
  kInReplyTo = 9,
  kReferences = 10,
  kRobotMark = 11,  // kept, and looked at
  kTrace = 12,
};

constexpr HeaderName kHeaderTable[] = {
    {"From", kEnvelope},          {"Received:", kReceived},         {"To:", kTo},
    {"Precedence:", kPrecedence}, {"Cc:", kCc},                     {"Subject:", kSubject},
    {"Message-ID:", kMessageId},  {"From:", kIdentifying},          {"Date:", kIdentifying},
    {"In-Reply-To:", kInReplyTo}, {"References:", kReferences},     {"Auto-Submitted:", kRobotMark},
    {"Return-Path:", kRobotMark}, {"Content-Type:", kRobotMark},    {"X-Listgate:", kTrace},
};

// A Message-ID that the gateway makes: "<listgate.DIGEST@NAME>".
constexpr std::string_view kMadeIdStart = "<listgate.";

// A field's value on its first line: after the colon and white space, up to
// the line end.
std::string_view first_value(std::string_view line, std::size_t value_start) {
  std::string_view value = line.substr(std::min(line.size(), value_start));
  value = value.substr(0, value.find_first_of("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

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

const ListRoute* ListToNewsGateway::find_route(std::string_view line,
                                               const std::optional<FieldStart>& field) const {
  // The route of the last "List" line is tried first.
  for (auto route = settings_.routes.rbegin(); route != settings_.routes.rend(); ++route) {
    if (route_matches(*route, line, field)) return &*route;
  }
  return nullptr;
}

void ListToNewsGateway::end_folded_message_id() {
  gathering_id_ = false;
  std::string_view id(folded_id_.data(), folded_id_length_);
  if (has_message_id_ || folded_id_too_long_ || !is_msg_id(id)) return;
  has_message_id_ = true;
  write_folded_id_ = true;
  message_id_.keep_first_value(id);
}

void ListToNewsGateway::filter_line(std::string_view line, SpoolWriter& spool) {
  LineClass line_class = classifier_.classify_line(line);
  if (gathering_id_ && !line_class.continues) end_folded_message_id();
  // Whether the last line written ended; a dropped line writes nothing.
  bool ends = line.ends_with('\n');
  std::string_view value;
  std::string_view name;
  if (!line_class.continues && line_class.code != kNoClass && line_class.code != kEnvelope) {
    value = first_value(line, line_class.value_start);
    name = line_class.field->name;
    switch (line_class.code) {
      case kSubject:
      case kIdentifying:
        digest_.update(name);
        digest_.update(value);
        break;
      case kPrecedence:
      case kRobotMark:
        if (!robot_ && is_robot_mark(name, value)) {
          robot_ = true;
          robot_mark_.keep_first(line, 0);
        }
        break;
      case kReferences:
        has_references_ = true;
        break;
      case kTrace:
        if (is_trace_of(value, settings_.shared.gateway_name, Direction::kNewsToMail)) loop_ = true;
        break;
      default:
        break;
    }
  }

  // The last msg-id of In-Reply-To, on whichever of its lines it stands.
  if (line_class.code == kInReplyTo) {
    std::string_view id = last_msg_id(line_class.continues ? line : value);
    if (!id.empty()) {
      in_reply_to_length_ = id.size();
      std::memcpy(in_reply_to_.data(), id.data(), id.size());
    }
  }

  // The route search sees each line that does not continue another as it was
  // read, whatever its class.
  if (route_ == nullptr && !line_class.continues) {
    if (const ListRoute* route = find_route(line, line_class.field)) {
      spool.write("Newsgroups: ");
      spool.write(route->newsgroup);
      spool.write("\n");
      route_ = route;
    }
  }

  switch (line_class.code) {
    case kNoClass:
    case kIdentifying:
    case kInReplyTo:
    case kReferences:
    case kRobotMark:
    case kTrace:
      spool.write(line);
      at_line_start_ = ends;
      return;
    case kMessageId:
      // The article's Message-ID is the first valid one; any other stays
      // for the reader under the prefix, and one is made where none is valid.
      if (gathering_id_) {
        for (char byte : line) {
          if (is_white_space(byte)) continue;
          if (folded_id_length_ == folded_id_.size()) {
            folded_id_too_long_ = true;
            break;
          }
          folded_id_[folded_id_length_++] = byte;
        }
      } else if (!line_class.continues && value.empty() && !has_message_id_) {
        gathering_id_ = true;
        spool.write(kKeptFieldPrefix);
      } else if (!line_class.continues) {
        if (!has_message_id_ && is_msg_id(value)) {
          has_message_id_ = true;
          message_id_.keep_first(line, line_class.value_start);
        } else {
          spool.write(kKeptFieldPrefix);
        }
      }
      spool.write(line);
      at_line_start_ = ends;
      return;
    case kNewsServerField:
      // The article holds only the gateway's Newsgroups, and no field that
      // would have a server cancel, replace, approve or place it: the
      // sender's stays for the reader under a name that no server acts on.
      if (!line_class.continues) spool.write(kKeptFieldPrefix);
      spool.write(line);
      at_line_start_ = ends;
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
          at_line_start_ = ends;
          return;
        }
      }
      spool.write(line);
      at_line_start_ = ends;
      return;
    }
    default:
      return;  // a delivery header, or a line that continues one
  }
}

bool ListToNewsGateway::end_header(SpoolWriter& spool) {
  if (gathering_id_) end_folded_message_id();
  if (!at_line_start_) spool.write("\n");
  // The mark by which grp2lst knows this gateway's articles.
  write_trace([&](std::string_view piece) { spool.write(piece); }, settings_.shared.gateway_name,
              Direction::kMailToNews);
  if (!has_references_ && in_reply_to_length_ > 0) {
    spool.write("References: ");
    spool.write({in_reply_to_.data(), in_reply_to_length_});
    spool.write("\n");
  }
  if (write_folded_id_) {
    spool.write("Message-ID: ");
    spool.write(message_id_.value());
    spool.write("\n");
  }
  if (has_message_id_) return false;
  // The digest's digits are written once the body is read; the same message
  // mailed again gets the same Message-ID, which a news server posts once.
  spool.write("Message-ID: ");
  made_id_at_ = spool.position() + kMadeIdStart.size();
  std::size_t length = 0;
  auto append = [&](std::string_view text) {
    std::memcpy(made_id_.data() + length, text.data(), text.size());
    length += text.size();
  };
  append(kMadeIdStart);
  append("0000000000000000@");
  append(settings_.shared.gateway_name);
  append(">");
  made_id_length_ = length;
  spool.write({made_id_.data(), made_id_length_});
  spool.write("\n");
  return true;
}

void ListToNewsGateway::end_body(SpoolWriter& spool) {
  std::span<char, 16> digits(made_id_.data() + kMadeIdStart.size(), 16);
  digest_.hex(digits);
  spool.patch(made_id_at_, {digits.data(), digits.size()});
}

HandOff ListToNewsGateway::hand_off() const {
  if (loop_) {
    return {HandOff::Kind::kFile,
            "loop: the mail carries this gateway's own mark (" + std::string(kTraceFieldName) +
                ": " + settings_.shared.gateway_name + " news-to-mail)",
            settings_.shared.refused_folder, "loop"};
  }
  if (robot_ && !settings_.post_robots) {
    return {HandOff::Kind::kFile,
            "robot: a program sent it on its own (" + std::string(robot_mark_.value()) + ")",
            settings_.shared.refused_folder, "robot"};
  }
  if (route_ == nullptr) {
    return {HandOff::Kind::kFile, "no route matched the message", settings_.shared.refused_folder,
            "filed"};
  }
  std::string command = settings_.handoff_command.value_or("msg2echo");
  command += " -r < ";
  command += spool_name();
  return {HandOff::Kind::kCommand, std::move(command), {}, std::string(kOutcomePosted), false,
          kPostingOutcomes};
}

LogFacts ListToNewsGateway::facts() const {
  std::string_view id = has_message_id_ ? message_id_.value()
                                        : std::string_view(made_id_.data(), made_id_length_);
  LogFacts facts{id, "route=none"};
  if (route_ != nullptr) {
    facts.route = "newsgroup=" + route_->newsgroup + " header=" + route_->header_name;
  }
  return facts;
}

void ListToNewsGateway::release_settings() {
  route_ = nullptr;
  settings_ = ListSettings();
}
