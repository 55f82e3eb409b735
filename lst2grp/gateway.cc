#include "lst2grp/gateway.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/diagnostics.h"
#include "header/field.h"
#include "header/marks.h"
#include "header/news_fields.h"
#include "header/syntax.h"
#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"
#include "platform/shared_file.h"
#include "records/outcome_report.h"
#include "text/text.h"

namespace {

using namespace header_class;

// Beside the classes that both gateways share (header/classifier.h).
enum HeaderClass : int {
  kPrecedence = kFirstGatewayClass,
  kSubject,
  kIdentifying,  // From and Date, kept, and part of a made Message-ID
  kInReplyTo,
  kReferences,
  kRobotMark,  // kept, and looked at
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

constexpr std::string_view kNewsgroupsStart = "Newsgroups: ";

// What the posting command may report of a copy that comes too late to be
// gathered.
constexpr std::string_view kTooLateOutcomes[] = {kOutcomePosted, kOutcomeFiled};

// A field's value on its first line: after the colon and white space, up to
// the line end.
std::string_view first_value(std::string_view line, std::size_t value_start) {
  // The start is held to the line's length, as substr throws for a position beyond the end.
  std::string_view value = line.substr(std::min(line.size(), value_start));
  value = value.substr(0, value.find_first_of("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The waiter's lock in the gathering folder, taken where no other holds it;
// not open otherwise (EWOULDBLOCK where another waiter holds it).
platform::File try_waiter_lock() {
  std::string why;
  platform::Folder gather = platform::Folder::open(std::string(kGatherFolder), false, why);
  if (!gather.is_open()) return platform::File::failed(gather.error());
  return gather.try_lock_file(kWaiterLockName, why);
}

}  // namespace

ListToNewsGateway::ListToNewsGateway() : classifier_(kHeaderTable, kNewsServerFields) {}

SettingsLoad ListToNewsGateway::load_settings(const std::string& config_path,
                                              std::string& refusal) {
  SettingsLoad loaded = load_list_settings(config_path, settings_, refusal, nullptr, &routes_);
  // Made now, so that the filter takes nothing from the heap.
  for (std::string* text : {&taken_route_.match_text, &taken_route_.header_name,
                            &taken_route_.newsgroup}) {
    text->reserve(kMaxTokenLength);
  }
  if (loaded != SettingsLoad::kLoaded || settings_.proofs.empty()) return loaded;
  envelope_ = envelope_from_environment();
  std::string_view extension = address_extension(envelope_.recipient);
  if (requires_secrets(settings_) && !extension.empty()) {
    hidden_extension_.assign(extension.size() + 1, '+');
    hidden_extension_.replace(1, extension.size(), extension);
  }
  if (requires_signatures(settings_)) {
    keeps_header_ = true;
    if (signature_checker_.empty()) {
      std::size_t slash = config_path.rfind('/');
      signature_checker_ =
          (slash == std::string::npos ? std::string(".") : config_path.substr(0, slash)) +
          "/lst2grp-dkim";
    }
  }
  return loaded;
}

std::optional<std::size_t> ListToNewsGateway::find_route(
    std::string_view line, const std::optional<FieldStart>& field) const {
  return find_list_route(routes_, line, field);
}

// Runs at the first line that no longer continues the field, or at the header's end. A value that
// is too long or not valid leaves has_message_id_ unset, so that a later Message-ID field or a
// made one can still serve.
void ListToNewsGateway::end_folded_message_id() {
  gathering_id_ = false;
  std::string_view id(folded_id_.data(), folded_id_length_);
  if (has_message_id_ || folded_id_too_long_ || !is_msg_id(id)) return;
  has_message_id_ = true;
  write_folded_id_ = true;
  message_id_.keep_first_value(id);
}

void ListToNewsGateway::filter_line(std::string_view line, SpoolWriter& spool) {
  if (keeps_header_) keep_header_line(line);
  LineClass line_class = classifier_.classify_line(line);
  if (!line_class.continues) hiding_field_ = holds_extension(line, hidden_extension_);
  if (gathering_id_ && !line_class.continues) end_folded_message_id();
  std::string_view value;
  if (!line_class.continues && line_class.code != kNoClass && line_class.code != kEnvelope) {
    value = first_value(line, line_class.value_start);
    look_at_field(line, line_class, value);
  }
  // The last msg-id of In-Reply-To, on whichever of its lines it stands.
  if (line_class.code == kInReplyTo) keep_in_reply_to(line_class.continues ? line : value);
  // The route search sees each line that does not continue another as it was
  // read, whatever its class.
  if (route_ == nullptr && !line_class.continues) take_route(line, line_class.field, spool);

  // The gateway's secret address stays out of the article.
  if (hiding_field_) return;
  switch (line_class.code) {
    case kNoClass:
    case kIdentifying:
    case kInReplyTo:
    case kReferences:
    case kRobotMark:
    case kTrace:
      write_line(line, spool);
      return;
    case kMessageId:
      write_message_id_line(line, line_class, value, spool);
      return;
    case kNewsServerField:
      write_news_server_field_line(line, line_class, spool);
      return;
    case kSubject:
      write_subject_line(line, line_class, spool);
      return;
    default:
      return;  // a delivery header, or a line that continues one
  }
}

void ListToNewsGateway::look_at_field(std::string_view line, const LineClass& line_class,
                                      std::string_view value) {
  std::string_view name = line_class.field->name;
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

void ListToNewsGateway::keep_in_reply_to(std::string_view text) {
  std::string_view id = last_msg_id(text);
  if (!id.empty()) {
    in_reply_to_length_ = id.size();
    std::memcpy(in_reply_to_.data(), id.data(), id.size());
  }
}

void ListToNewsGateway::take_route(std::string_view line, const std::optional<FieldStart>& field,
                                   SpoolWriter& spool) {
  if (std::optional<std::size_t> number = find_route(line, field)) {
    read_list_route(routes_, *number, taken_route_);
    const ListRoute* route = &taken_route_;
    newsgroups_at_ = spool.position();
    spool.write(kNewsgroupsStart);
    spool.write(route->newsgroup);
    spool.write("\n");
    route_ = route;
  }
}

void ListToNewsGateway::write_line(std::string_view line, SpoolWriter& spool) {
  spool.write(line);
  at_line_start_ = line.ends_with('\n');
}

void ListToNewsGateway::write_message_id_line(std::string_view line, const LineClass& line_class,
                                              std::string_view value, SpoolWriter& spool) {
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
  write_line(line, spool);
}

void ListToNewsGateway::write_news_server_field_line(std::string_view line,
                                                     const LineClass& line_class,
                                                     SpoolWriter& spool) {
  // The article holds only the gateway's Newsgroups, and no field that
  // would have a server cancel, replace, approve or place it: the
  // sender's stays for the reader under a name that no server acts on.
  if (!line_class.continues) spool.write(kKeptFieldPrefix);
  write_line(line, spool);
}

void ListToNewsGateway::write_subject_line(std::string_view line, const LineClass& line_class,
                                           SpoolWriter& spool) {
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
      at_line_start_ = line.ends_with('\n');
      return;
    }
  }
  write_line(line, spool);
}

bool ListToNewsGateway::end_header(SpoolWriter& spool) {
  if (gathering_id_) end_folded_message_id();
  // The route taken requires a signature: lst2grp-dkim gets the header as it
  // came, then the body (which begins with the empty line).
  const ListProof* proof = route_ != nullptr ? find_proof(settings_, route_->newsgroup) : nullptr;
  checks_signature_ = proof != nullptr && !proof->signing_domain.empty();
  if (checks_signature_ && !header_too_large_ && !header_out_of_memory_) {
    signatures_ = std::make_unique<SignatureChecker>();
    signatures_->start(signature_checker_, settings_.signature_keys);
    signatures_->feed(original_header_);
  }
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
  if (has_message_id_) return checks_signature_;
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

void ListToNewsGateway::keep_header_line(std::string_view line) {
  if (header_too_large_ || header_out_of_memory_) return;
  if (original_header_.size() + line.size() > kSignedHeaderLimit) {
    header_too_large_ = true;
    original_header_.clear();
    return;
  }
  try {
    original_header_ += line;
  } catch (const std::bad_alloc&) {
    header_out_of_memory_ = true;
  }
}

void ListToNewsGateway::body_read(std::string_view bytes) {
  digest_.update(bytes);
  if (signatures_) signatures_->feed(bytes);
}

void ListToNewsGateway::end_body(SpoolWriter& spool) {
  if (signatures_) {
    signature_findings_ = signatures_->finish();
    signatures_.reset();
  } else if (checks_signature_ && header_too_large_) {
    signature_findings_.error =
        "the header is larger than " + std::to_string(kSignedHeaderLimit / 1024) + " KiB";
  }
  if (has_message_id_) return;
  std::span<char, 16> digits(made_id_.data() + kMadeIdStart.size(), 16);
  digest_.hex(digits);
  spool.patch(made_id_at_, {digits.data(), digits.size()});
}

std::vector<ProofStep> ListToNewsGateway::proof_steps() const {
  const ListProof* proof = route_ != nullptr ? find_proof(settings_, route_->newsgroup) : nullptr;
  if (proof == nullptr) return {};
  return check_proof(*proof, envelope_, signature_findings_);
}

std::string ListToNewsGateway::proof_refusal() const {
  if (route_ == nullptr || settings_.proofs.empty()) return {};
  // Rather kept than filed for want of memory to check it.
  if (signature_findings_.out_of_memory || header_out_of_memory_) throw std::bad_alloc();
  return ::proof_refusal(proof_steps());
}

std::string_view ListToNewsGateway::article_id() const {
  // A made ID shows its zeros until end_body has run, so set_aside, which derives the entry's key
  // from it, has to come later.
  return has_message_id_ ? message_id_.value() : std::string_view(made_id_.data(), made_id_length_);
}

bool ListToNewsGateway::is_posted() const {
  return !loop_ && !(robot_ && !settings_.post_robots) && route_ != nullptr &&
         proof_refusal().empty();
}

std::string ListToNewsGateway::gathered_groups(const GatheredArticle& article) const {
  std::vector<std::string_view> groups;
  auto add = [&](std::string_view group) {
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  };
  ListRoute route;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    read_list_route(routes_, i, route);
    const std::vector<std::string>& gathered = article.groups;
    auto group = std::find(gathered.begin(), gathered.end(), route.newsgroup);
    if (group != gathered.end()) add(*group);
  }
  for (const std::string& group : article.groups) add(group);
  std::string value;
  for (std::string_view group : groups) {
    if (!value.empty()) value += ',';
    value += group;
  }
  return value;
}

bool ListToNewsGateway::set_aside(const char* spool_name, History& /*history*/,
                                  std::string& failure) {
  const GatherFolder folder{std::string(kGatherFolder)};
  const std::int64_t now = platform::nanoseconds_now();
  const std::string_view id = article_id();
  // What the runs that ended before their later turns left.
  std::vector<GatheredArticle> left;
  if (!folder.tidy_waiting(left, failure)) return false;
  bool others_wait = false;
  for (GatheredArticle& article : left) {
    if (article.due > now) {
      others_wait = true;
    } else if (article.message_id != id) {
      later_turns_.push_back({article, false});
    }
  }
  // The waiter that would post them was killed, or the host restarted.
  if (others_wait && !ensure_waiter()) {
    for (GatheredArticle& article : left) {
      if (article.due > now) later_turns_.push_back({std::move(article), false});
    }
  }
  if (settings_.gather_seconds == 0 || !is_posted()) return true;
  const std::string& group = route_->newsgroup;
  if (std::optional<GatheredArticle> waiting = folder.find_waiting(id)) {
    if (!folder.add_group(*waiting, group, failure)) return false;
    waiting->groups.push_back(group);
    gathering_ = Gathering::kJoined;
    // The copy that came first did not post it in time: its run is gone.
    if (waiting->due <= now) later_turns_.push_back({*waiting, true});
    gathered_ = std::move(waiting);
    return true;
  }
  if (std::optional<GatheredArticle> posted = folder.find_posted(id)) {
    const std::vector<std::string>& groups = posted->groups;
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
      gathering_ = Gathering::kTooLate;
      gathered_ = std::move(posted);
    }
    return true;
  }
  // What stands at the entry's name is not to be posted, nor replaced: the
  // copy goes alone, and says why.
  if (std::optional<std::string> unreadable = folder.unreadable_entry(id)) {
    gathering_ = Gathering::kUnreadable;
    unreadable_entry_ = std::move(*unreadable);
    return true;
  }
  GatheredArticle article{gather_key(id),
                          std::string(id),
                          gather_due(now, settings_.gather_seconds),
                          newsgroups_at_,
                          kNewsgroupsStart.size() + group.size() + 1,
                          {group}};
  if (!folder.make(article, spool_name, failure)) return false;
  gathering_ = Gathering::kMade;
  // Where no waiter can be had, the run waits itself, holding its delivery.
  if (!ensure_waiter()) later_turns_.push_back({article, true});
  gathered_ = std::move(article);
  return true;
}

bool ListToNewsGateway::ensure_waiter() const {
  platform::File lock = try_waiter_lock();
  if (!lock.is_open()) return lock.error() == EWOULDBLOCK;
  // The waiter takes the lock itself: where two are started, one waits, and
  // the other ends at once.
  lock.close();
  int error = 0;
  return platform::start_detached(platform::program_path(nullptr),
                                  {std::string(kWaiterArgument)}, error);
}

bool ListToNewsGateway::take_untried_waiting() {
  const GatherFolder folder{std::string(kGatherFolder)};
  std::vector<std::string> unreadable;
  std::vector<GatheredArticle> waiting = folder.waiting(&unreadable);
  // Left where it stands, for an administrator to look at: what lst2grp did
  // not write it does not post, move or remove. Said once a reading.
  for (const std::string& entry : unreadable) {
    if (std::find(told_unreadable_.begin(), told_unreadable_.end(), entry) != told_unreadable_.end()) {
      continue;
    }
    told_unreadable_.push_back(entry);
    report("Not posted: the entry %s; it is left where it stands", entry.c_str());
  }
  for (GatheredArticle& article : waiting) {
    // One whose post failed is left to the next run, not tried again and again.
    if (std::find(tried_keys_.begin(), tried_keys_.end(), article.key) != tried_keys_.end()) continue;
    tried_keys_.push_back(article.key);
    // Each is the waiter's own: its failure is the waiter's exit status.
    later_turns_.push_back({std::move(article), true});
  }
  return !later_turns_.empty();
}

bool ListToNewsGateway::find_later_turns() {
  if (!waiter_lock_.is_open()) {
    waiter_lock_ = try_waiter_lock();
    // Another waiter holds it, and posts what waits; or nothing waits.
    if (!waiter_lock_.is_open()) return false;
  }
  if (take_untried_waiting()) return true;
  // A run that made an entry while this waiter held the lock started no
  // other: once the lock is let go, the folder is read once more.
  waiter_lock_.close();
  if (!take_untried_waiting()) return false;
  waiter_lock_ = try_waiter_lock();
  if (waiter_lock_.is_open()) return true;
  later_turns_.clear();  // the waiter that took the lock meanwhile posts them
  return false;
}

std::optional<std::int64_t> ListToNewsGateway::next_turn() const {
  if (later_turns_.empty()) return std::nullopt;
  return std::min_element(later_turns_.begin(), later_turns_.end(),
                          [](const LaterTurn& a, const LaterTurn& b) {
                            return a.article.due < b.article.due;
                          })
      ->article.due;
}

TurnStart ListToNewsGateway::begin_turn(SpoolWriter& spool) {
  auto next = std::min_element(
      later_turns_.begin(), later_turns_.end(),
      [](const LaterTurn& a, const LaterTurn& b) { return a.article.due < b.article.due; });
  LaterTurn taken = std::move(*next);
  later_turns_.erase(next);
  TurnStart start{TurnStart::Kind::kNothing, taken.own, {}};
  const GatherFolder folder{std::string(kGatherFolder)};
  turn_ = std::move(taken.article);
  // Copies may have joined it since, or another run posted it.
  std::optional<GatheredArticle> article = folder.find_waiting(turn_->message_id);
  if (!article) return start;
  turn_ = std::move(article);
  start.kind = TurnStart::Kind::kFailed;
  // Once posted, the entry must be able to leave those waiting, or the next
  // run would post it again: the article is not posted where it cannot.
  posting_ = folder.ready_to_post(*turn_, platform::seconds_now(), settings_.shared.journal.days,
                                  start.failure);
  if (!posting_) return start;
  const std::string path = folder.article_path(*turn_);
  platform::File file = folder.open_article(*turn_, start.failure);
  if (!file.is_open()) return start;
  const std::string line = std::string(kNewsgroupsStart) + gathered_groups(*turn_) + "\n";
  const std::size_t line_start = turn_->newsgroups_at;
  const std::size_t line_end = line_start + turn_->newsgroups_length;
  // The article as it is, but for its Newsgroups line.
  char buffer[64 * 1024];
  std::size_t offset = 0;
  for (long count; (count = file.read(buffer, sizeof buffer)) != 0; ) {
    if (count < 0) {
      start.failure = "Couldn't read '" + path + "': " + platform::last_error_text();
      return start;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(count));
    const std::size_t end = offset + bytes.size();
    if (offset < line_start) spool.write(bytes.substr(0, std::min(line_start, end) - offset));
    if (offset <= line_start && line_start < end) spool.write(line);
    if (end > line_end) spool.write(bytes.substr(std::max(line_end, offset) - offset));
    offset = end;
  }
  if (offset < line_end) {
    start.failure = "Couldn't post '" + path + "': it is shorter than its entry says";
    return start;
  }
  start.kind = TurnStart::Kind::kWritten;
  return start;
}

bool ListToNewsGateway::end_turn(bool handed_off, std::string& failure) {
  std::optional<EntryToPost> posting = std::move(posting_);
  posting_.reset();
  if (!handed_off || !posting) return true;
  return posting->mark_posted(failure);
}

HandOff ListToNewsGateway::hand_off() const {
  HandOff decision = decide_hand_off();
  if (decision.kind == HandOff::Kind::kCommand && !settings_.filter.filters.empty()) {
    std::vector<std::string_view> groups;
    if (turn_) {
      groups.assign(turn_->groups.begin(), turn_->groups.end());
    } else if (route_ != nullptr) {
      groups.push_back(route_->newsgroup);
    }
    decision.filters = filters_for(settings_.filter, groups);
    decision.filter_seconds = settings_.filter.timeout_seconds;
    decision.folder = settings_.shared.refused_folder;
  }
  return decision;
}

HandOff ListToNewsGateway::decide_hand_off() const {
  std::string command = settings_.handoff_command.value_or("msg2echo");
  command += " -r < ";
  command += spool_name();
  if (turn_) {
    return {HandOff::Kind::kCommand, std::move(command), {}, std::string(kOutcomePosted), false,
            kPostingOutcomes};
  }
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
  if (std::string refusal = proof_refusal(); !refusal.empty()) {
    return {HandOff::Kind::kFile, std::move(refusal), settings_.shared.refused_folder, "filed"};
  }
  switch (gathering_) {
    case Gathering::kMade:
      return {HandOff::Kind::kSetAside, {}, {}, {}};
    case Gathering::kJoined:
      return {HandOff::Kind::kSetAside,
              "gathered into the article for " + gathered_groups(*gathered_) + ", to be posted at " +
                  platform::utc_time(gathered_->due_seconds()).text,
              {},
              "gathered"};
    case Gathering::kTooLate:
      // The server's "duplicate" is what too-late says: only a posting or a
      // filing replaces it.
      return {HandOff::Kind::kCommand, std::move(command), {}, "too-late", false,
              kTooLateOutcomes,
              "too late to be gathered: the article of this Message-ID went to " +
                  gathered_groups(*gathered_) + ", not to " + route_->newsgroup};
    case Gathering::kUnreadable:
      return {HandOff::Kind::kCommand, std::move(command), {}, std::string(kOutcomePosted), false,
              kPostingOutcomes,
              "not gathered: the entry of this Message-ID, " + unreadable_entry_ +
                  "; this copy is posted alone"};
    case Gathering::kNone:
      break;
  }
  return {HandOff::Kind::kCommand, std::move(command), {}, std::string(kOutcomePosted), false,
          kPostingOutcomes};
}

LogFacts ListToNewsGateway::facts() const {
  // Copies count the entry's groups with repeats, so a list that delivered twice shows copies=2
  // with one newsgroup.
  if (turn_) {
    return {turn_->message_id, "newsgroup=" + gathered_groups(*turn_) +
                                   " copies=" + std::to_string(turn_->groups.size())};
  }
  LogFacts facts{article_id(), "route=none"};
  if (route_ != nullptr) {
    facts.route = "newsgroup=" + route_->newsgroup + " header=" + route_->header_name;
  }
  return facts;
}

void ListToNewsGateway::release_settings() {
  route_ = nullptr;
  signatures_.reset();
  signature_findings_ = {};
  envelope_ = {};
  hidden_extension_.clear();
  keeps_header_ = false;
  checks_signature_ = false;
  original_header_.clear();
  gathered_.reset();
  unreadable_entry_.clear();
  later_turns_.clear();
  turn_.reset();
  posting_.reset();
  settings_ = ListSettings();
}
