#include "grp2lst/gateway.h"

#include <algorithm>

#include "header/field.h"
#include "header/marks.h"
#include "header/news_fields.h"
#include "text/text.h"

namespace {

using namespace header_class;

// Beside the classes that both gateways share (header/classifier.h): there
// kMessageId is kept, only for the log line, and kTrace kept and looked at.
enum HeaderClass : int {
  kDistribution = kFirstGatewayClass,
  kNewsgroups,
  kSeenBy,
  kControl,
  kPath,  // dropped, and looked at
};

// After these, the fields that only a news server or a moderator sets, which
// a list's mail has no use for, are dropped.
constexpr HeaderName kHeaderTable[] = {
    {"From", kEnvelope},     {"Received:", kReceived},         {"To:", kTo},
    {"Distribution:", kDistribution}, {"Cc:", kCc},            {"Newsgroups:", kNewsgroups},
    {"X-FTN-SEEN-BY:", kSeenBy},      {"Message-ID:", kMessageId},
    {"Control:", kControl},           {"Also-Control:", kControl},
    {"Path:", kPath},                 {"X-Listgate:", kTrace},
};

constexpr std::string_view kControlMessage =
    "a control message (a Control field or a control group) is never mailed to a list";

}  // namespace

NewsToListGateway::NewsToListGateway() : classifier_(kHeaderTable, kNewsServerFields) {}

NewsToListGateway::NewsToListGateway(const LoadedGroupSettings& loaded)
    : settings_(&loaded.settings),
      routes_(&loaded.routes),
      classifier_(kHeaderTable, kNewsServerFields),
      route_taken_(loaded.routes.size(), false) {}

SettingsLoad NewsToListGateway::load_settings(const std::string& config_path,
                                              std::string& refusal) {
  SettingsLoad loaded =
      load_group_settings(config_path, own_.settings, refusal, nullptr, &own_.routes);
  // Made now, so that the filter takes nothing from the heap.
  if (loaded == SettingsLoad::kLoaded) route_taken_.assign(own_.routes.size(), false);
  return loaded;
}

void NewsToListGateway::take_group(std::string_view group) {
  if (is_control_group(group)) refusal_ = kControlMessage;
  // The route of the last "List" line for a group counts.
  if (std::optional<std::size_t> route = routes_->find_exact({}, group)) {
    route_taken_[*route] = true;
  }
}

void NewsToListGateway::end_newsgroups() {
  if (!reading_newsgroups_) return;
  reading_newsgroups_ = false;
  newsgroups_.finish([this](std::string_view group) { take_group(group); });
}

void NewsToListGateway::filter_line(std::string_view line, SpoolWriter& spool) {
  header_seen_ = true;
  LineClass line_class = classifier_.classify_line(line);
  // Whether the last line written ended; a dropped line writes nothing.
  bool ends = line.ends_with('\n');
  if (!line_class.continues) end_newsgroups();
  auto take = [this](std::string_view group) { take_group(group); };
  switch (line_class.code) {
    case kNoClass:
      if (settings_->screen.on()) {
        poster_.take(line, line_class.field ? std::optional(line_class.field->name) : std::nullopt,
                     line_class.continues);
      }
      if (settings_->dmarc.mode != DmarcSettings::Mode::kOff &&
          hold_from(line, line_class, spool)) {
        return;
      }
      spool.write(line);
      at_line_start_ = ends;
      return;
    case kTrace:
      if (!line_class.continues &&
          is_trace_of(line.substr(line_class.value_start), settings_->shared.gateway_name,
                      Direction::kMailToNews)) {
        loop_ = true;
      }
      spool.write(line);
      at_line_start_ = ends;
      return;
    case kPath:
      // The path identity that the posting command gave lst2grp's article.
      if (!line_class.continues) {
        std::string_view path = line.substr(line_class.value_start);
        if (path_names(path.substr(0, path.find_first_of("\r\n")),
                       settings_->shared.gateway_name)) {
          loop_ = true;
        }
      }
      return;
    case kMessageId:
      if (!line_class.continues) message_id_.keep_first(line, line_class.value_start);
      spool.write(line);
      at_line_start_ = ends;
      return;
    case kNewsgroups:
      // Only the first Newsgroups field routes, with all of its lines.
      if (!line_class.continues && !newsgroups_seen_) {
        newsgroups_seen_ = true;
        reading_newsgroups_ = true;
        newsgroups_.read(line.substr(line_class.value_start), take);
      } else if (line_class.continues && reading_newsgroups_) {
        newsgroups_.read(line, take);
      }
      return;
    case kControl:
      refusal_ = kControlMessage;
      return;
    default:
      return;  // a news or transport header, or a line that continues one
  }
}

bool NewsToListGateway::hold_from(std::string_view line, const LineClass& line_class,
                                  SpoolWriter& spool) {
  const std::optional<FieldStart>& field = line_class.field;
  if (field && same_field_name(field->name, "Reply-To")) from_.reply_to_seen();
  bool begins_from = field && same_field_name(field->name, "From");
  return from_.take(line, begins_from, line_class.continues,
                    [&](std::string_view piece) { spool.write(piece); });
}

bool NewsToListGateway::end_header(SpoolWriter& spool) {
  end_newsgroups();
  routed_ = !loop_ && refusal_.empty() &&
            std::find(route_taken_.begin(), route_taken_.end(), true) != route_taken_.end();
  if (!at_line_start_) spool.write("\n");
  if (settings_->dmarc.mode != DmarcSettings::Mode::kOff) {
    std::vector<GroupRoute> taken = routes_taken();
    std::string_view list = taken.empty() ? std::string_view() : taken.front().address;
    from_remark_ = from_.finish(settings_->dmarc, list.substr(0, list.rfind('@')), routed_,
                                [&](std::string_view piece) { spool.write(piece); });
  }
  // The mark by which lst2grp knows this gateway's mail when the list sends
  // it back.
  write_trace([&](std::string_view piece) { spool.write(piece); }, settings_->shared.gateway_name,
              Direction::kNewsToMail);
  return false;
}

std::vector<GroupRoute> NewsToListGateway::routes_taken() const {
  std::vector<GroupRoute> taken;
  if (!refusal_.empty() || loop_) return taken;
  for (std::size_t i = 0; i < route_taken_.size(); ++i) {
    if (route_taken_[i]) taken.push_back(group_route(*routes_, i));
  }
  return taken;
}

HandOff NewsToListGateway::hand_off() const {
  std::vector<GroupRoute> taken = routes_taken();
  bool was_routed = std::find(route_taken_.begin(), route_taken_.end(), true) !=
                    route_taken_.end();
  if (loop_ && was_routed) {
    return {HandOff::Kind::kFile,
            "loop: the article carries this gateway's own mark (its name in Path or " +
                std::string(kTraceFieldName) + ": " + settings_->shared.gateway_name + " mail-to-news)",
            settings_->shared.refused_folder, "loop"};
  }
  if (taken.empty()) {
    // Only an input without a header (an empty one, say) is said: an article
    // for groups without a route is a feed's everyday article.
    if (!was_routed) {
      return {HandOff::Kind::kNone, header_seen_ ? "" : "the article is empty or has no header",
              {}, "not-routed"};
    }
    return {HandOff::Kind::kNone, refusal_, {}, refusal_.empty() ? "not-routed" : "control"};
  }
  std::string command = settings_->handoff_command.value_or("rmail");
  // Each list once, however many of its groups the article names.
  std::vector<std::string_view> addresses;
  std::string screened;  // why lists were left out
  for (const ListVerdict& verdict : verdicts_) {
    if (verdict.kind == ListVerdict::Kind::kPass) continue;
    addresses.push_back(verdict.list);
    screened += (screened.empty() ? "" : "; ") + verdict.reason;
  }
  if (!screen_remark_.empty()) screened += "; " + screen_remark_;
  const std::size_t left_out = addresses.size();
  for (const GroupRoute& route : taken) {
    if (std::find(addresses.begin(), addresses.end(), route.address) != addresses.end()) continue;
    addresses.push_back(route.address);
    command += ' ';
    command += shell_word(route.address);
  }
  if (addresses.size() == left_out && left_out > 0) return screened_hand_off(screened);
  addresses.erase(addresses.begin(), addresses.begin() + static_cast<long>(left_out));
  command += " < ";
  command += spool_name();
  HandOff decision{HandOff::Kind::kCommand, std::move(command), {}, "mailed", true};
  decision.remark = from_remark_;
  if (!screened.empty()) {
    decision.remark += (decision.remark.empty() ? "" : "; ") + screened;
  }
  if (!settings_->filter.filters.empty()) {
    decision.filters = filters_for(settings_->filter, addresses);
    decision.filter_seconds = settings_->filter.timeout_seconds;
    decision.folder = settings_->shared.refused_folder;
  }
  return decision;
}

HandOff NewsToListGateway::screened_hand_off(const std::string& reason) const {
  auto held = std::find_if(verdicts_.begin(), verdicts_.end(), [](const ListVerdict& verdict) {
    return verdict.kind == ListVerdict::Kind::kHold;
  });
  if (held != verdicts_.end()) {
    return {HandOff::Kind::kSetAside, reason, {}, std::string(held->outcome)};
  }
  // Filed: every list refuses the poster, or the hour's limit files it.
  return {HandOff::Kind::kFile, reason, settings_->shared.refused_folder,
          std::string(verdicts_.front().outcome)};
}

bool NewsToListGateway::set_aside(const char* spool_name, History& history,
                                  std::string& failure) {
  verdicts_.clear();
  if (!settings_->screen.on() || !routed_) return true;
  std::vector<std::string> lists;
  for (const GroupRoute& route : routes_taken()) {
    if (std::find(lists.begin(), lists.end(), route.address) == lists.end()) {
      lists.push_back(route.address);
    }
  }
  // A list that is not screened costs its articles nothing here.
  if (!settings_->screen.screens_any(lists)) return true;
  // Every day read, as for an article that is mailed: the frame asks the
  // same history whether it was mailed already.
  if (!open_screen_history(settings_->shared.journal, true, history, failure)) return false;
  ScreenRequest request;
  request.message_id = message_id_.value();
  request.fields = &poster_;
  request.handoff_command = settings_->handoff_command.value_or("rmail");
  request.gateway_name = settings_->shared.gateway_name;
  request.spool_name = spool_name;
  // Spam is filed as the hand-off files it, before it is held and before a
  // request goes to its sender.
  std::vector<std::string_view> scopes(lists.begin(), lists.end());
  std::vector<std::string> filters = filters_for(settings_->filter, scopes);
  request.passes_filters = [&]() {
    return filters.empty() ||
           run_filters(filters, settings_->filter.timeout_seconds, spool_name).kind ==
               FilterVerdict::Kind::kPassed;
  };
  if (!screen_article(settings_->screen, request, history.store(), lists, verdicts_,
                      screen_remark_, failure)) {
    verdicts_.clear();
    return false;
  }
  return true;
}

LogFacts NewsToListGateway::facts() const {
  LogFacts facts{message_id_.value(), "route=none"};
  std::vector<GroupRoute> taken = routes_taken();
  if (!taken.empty()) {
    std::string groups;
    std::string addresses;
    for (const GroupRoute& route : taken) {
      groups += (groups.empty() ? "" : ",") + route.newsgroup;
      addresses += (addresses.empty() ? "" : ",") + route.address;
    }
    facts.route = "newsgroup=" + groups + " address=" + addresses;
  }
  return facts;
}

void NewsToListGateway::release_settings() {
  route_taken_.clear();
  own_.settings = GroupSettings();
}
