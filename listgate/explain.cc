#include "listgate/explain.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "frame/config_path.h"
#include "frame/frame.h"
#include "grp2lst/gateway.h"
#include "header/classifier.h"
#include "header/field.h"
#include "lst2grp/gateway.h"
#include "text/text.h"

namespace {

// A route as explain shows it: the lines that it looks at, what it looks for
// there, and where it sends the message.
struct RouteView {
  std::size_t line;            // in the configuration
  std::string_view looks_at;   // the header name a line begins with
  std::string_view looks_for;  // the text a line must hold (lst2grp) or be (grp2lst)
  std::string_view sends_to;
};

// The routes in the order in which the gateway tries them: the route of the
// last "List" line first.
std::vector<RouteView> routes_of(const ListToNewsGateway& gateway) {
  std::vector<RouteView> views;
  const std::vector<ListRoute>& routes = gateway.settings().routes;
  for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
    views.push_back({route->line, route->header_name, route->match_text, route->newsgroup});
  }
  return views;
}

std::vector<RouteView> routes_of(const NewsToListGateway& gateway) {
  std::vector<RouteView> views;
  const std::vector<GroupRoute>& routes = gateway.settings().routes;
  for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
    views.push_back({route->line, "Newsgroups:", route->newsgroup, route->address});
  }
  return views;
}

// How each kind of gateway matches: what a route's text must be to a line.
constexpr std::string_view kHowListRoutesMatch =
    "a line that begins the field of the header name (its name in any case), and holds the "
    "text after its colon and the one white-space byte that follows it";
constexpr std::string_view kHowGroupRoutesMatch =
    "a newsgroup of the first 'Newsgroups:' field (names separated by commas, over all of its "
    "lines) that is the route's newsgroup byte for byte";

std::string_view how_routes_match(const ListToNewsGateway&) { return kHowListRoutesMatch; }
std::string_view how_routes_match(const NewsToListGateway&) { return kHowGroupRoutesMatch; }

// What becomes of the Newsgroups fields when no route took a line.
constexpr std::string_view kListNewsgroupsUnrouted =
    "no 'Newsgroups:' line is inserted, and the message is filed, not posted";
constexpr std::string_view kGroupNewsgroups =
    "every 'Newsgroups:' header line is dropped, matched or not";

std::string_view newsgroups_unrouted(const ListToNewsGateway&) { return kListNewsgroupsUnrouted; }
std::string_view newsgroups_unrouted(const NewsToListGateway&) { return kGroupNewsgroups; }

// The configuration line of the route that lst2grp took, once it has: it
// writes its "Newsgroups:" line, which ends in LF, before the line that the
// route takes. grp2lst takes its routes once the header has ended.
std::optional<std::size_t> route_line_taken(const ListToNewsGateway& gateway) {
  if (gateway.route_taken() == nullptr) return std::nullopt;
  return gateway.route_taken()->line;
}
std::optional<std::size_t> route_line_taken(const NewsToListGateway&) { return std::nullopt; }

// One line (or piece of an over-long one) that the frame gave the filter,
// and what the filter wrote for it.
struct FilteredLine {
  std::size_t number = 0;  // in the message, from 1
  std::size_t piece = 0;   // 0, or which piece of a line over the frame's limit
  std::string text;
  std::string written;         // what the filter wrote of it: empty when it was dropped
  std::string inserted;        // a line of the filter's own, before it
  std::optional<std::size_t> routed_by;  // configuration line of the route taken here
};

// Stands between the frame and the gateway: gives each line to the gateway
// with a writer of its own, and passes on what the gateway wrote.
template <typename Explained>
class Recorder : public Gateway {
 public:
  explicit Recorder(Explained& gateway) : gateway_(gateway) {}

  const char* spool_name() const override { return gateway_.spool_name(); }
  SettingsLoad load_settings(const std::string& config_path, std::string& refusal) override {
    return gateway_.load_settings(config_path, refusal);
  }

  void filter_line(std::string_view line, SpoolWriter& spool) override {
    // Larger than what the filter ever writes for a line, so that nothing
    // reaches the (unopened) file and all of it stays in the buffer.
    platform::File nowhere;
    SpoolWriter capture(nowhere, room_);
    bool routed_before = route_line_taken(gateway_).has_value();
    gateway_.filter_line(line, capture);
    if (capture.failed()) {
      failed_ = true;
      return;
    }
    std::string_view output(room_.data(), room_.size() - capture.room().size());
    spool.write(output);

    FilteredLine filtered;
    filtered.number = number_;
    filtered.piece = piece_;
    filtered.text = line;
    if (!routed_before && route_line_taken(gateway_)) {
      filtered.routed_by = route_line_taken(gateway_);
      std::size_t end = output.find('\n');
      filtered.inserted = std::string(output.substr(0, end + 1));
      output.remove_prefix(filtered.inserted.size());
    }
    filtered.written = std::string(output);
    lines_.push_back(std::move(filtered));
    if (line.ends_with('\n')) {
      ++number_;
      piece_ = 0;
    } else {
      ++piece_;
    }
  }

  bool end_header(SpoolWriter& spool) override {
    std::size_t before = spool.position();
    bool reads_body = gateway_.end_header(spool);
    added_ = std::string(spool.buffered_tail(spool.position() - before));
    return reads_body;
  }
  void body_read(std::string_view bytes) override { gateway_.body_read(bytes); }
  void end_body(SpoolWriter& spool) override { gateway_.end_body(spool); }
  HandOff hand_off() const override { return gateway_.hand_off(); }
  LogFacts facts() const override { return gateway_.facts(); }
  bool logs_to_system() const override { return false; }
  JournalSettings journal() const override { return {}; }
  void release_settings() override { gateway_.release_settings(); }
  int exit_status() const override { return gateway_.exit_status(); }

  const std::vector<FilteredLine>& lines() const { return lines_; }
  std::size_t next_number() const { return number_; }
  // What the gateway wrote at the header's end.
  const std::string& added() const { return added_; }
  bool failed() const { return failed_; }

 private:
  Explained& gateway_;
  std::array<char, 2 * kLineLimit> room_;
  std::vector<FilteredLine> lines_;
  std::size_t number_ = 1;
  std::size_t piece_ = 0;
  std::string added_;
  bool failed_ = false;
};

std::string line_label(const FilteredLine& line) {
  std::string label = std::to_string(line.number);
  if (line.piece > 0) {
    label += '+';
    label += std::to_string(line.piece);
  }
  return label;
}

std::string padded(const std::string& text, std::size_t width) {
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

// The header line by line: what was dropped, kept, changed or put before.
void print_header(const std::vector<FilteredLine>& lines) {
  std::size_t last_start = 0;  // the line that a continuation line continues
  for (const FilteredLine& line : lines) {
    bool continues = !line.text.empty() && is_white_space(line.text.front());
    if (!line.inserted.empty()) {
      print(padded("", 6) + "  inserted " + shown(line.inserted) + "\n");
    }
    std::string what;
    if (line.written.empty()) {
      what = "dropped ";
    } else if (line.written == line.text) {
      what = "kept    ";
    } else {
      what = "changed ";
    }
    print(padded(line_label(line), 6) + "  " + what + " " + shown(line.text, 100) + "\n");
    if (line.piece > 0) {
      print(padded("", 18) + "(line " + std::to_string(line.number) + " past " +
            std::to_string(line.piece * kLineLimit) + " bytes: it goes as the line's start goes)\n");
    }
    if (line.written.empty()) {
      if (continues) {
        print(padded("", 18) + "(continues line " + std::to_string(last_start) + ")\n");
      } else if (line.piece == 0) {
        std::string_view name = line.text;
        std::size_t end = 0;
        while (end < name.size() && !is_white_space(name[end])) ++end;
        print(padded("", 18) + "(a " + shown(name.substr(0, end)) + " line)\n");
      }
    } else if (line.written != line.text) {
      print(padded("", 18) + "written as: " + shown(line.written, 100) + "\n");
    }
    if (line.routed_by) {
      print(padded("", 18) + "(the route of configuration line " +
            std::to_string(*line.routed_by) + " matches here)\n");
    }
    if (!continues && line.piece == 0) last_start = line.number;
  }
}

// The lines that the gateway writes at the header's end: its trace, and
// what lst2grp makes (References, a Message-ID whose digits come from the
// body, which is read only after).
void print_added(std::string_view added) {
  if (!added.empty() && added.front() == '\n') added.remove_prefix(1);
  while (!added.empty()) {
    std::size_t end = added.find('\n');
    std::string_view line = added.substr(0, end);
    added.remove_prefix(end == std::string_view::npos ? added.size() : end + 1);
    std::string said = padded("", 6) + "  added    ";
    constexpr std::string_view kMade = "Message-ID: <listgate.";
    if (line.starts_with(kMade) && line.size() > kMade.size() + 16) {
      // The digits are known only once the body is read.
      said += std::string(kMade) + "DIGEST" + shown(line.substr(kMade.size() + 16));
      said += "   (made: a digest of From, Date, Subject and body)";
    } else {
      said += shown(line);
    }
    if (line.starts_with("X-Listgate:")) {
      said += "   (the gateway's trace)";
    } else if (line.starts_with("References:")) {
      said += "   (from In-Reply-To)";
    } else if (line.starts_with("Message-ID:") && !line.starts_with(kMade)) {
      said += "   (the value of the folded Message-ID field)";
    }
    print(said + "\n");
  }
}

// Why no route matched: what each route looks at, and what the header holds
// there.
void print_why_not_routed(const std::vector<RouteView>& routes,
                          const std::vector<FilteredLine>& lines, std::string_view how) {
  if (routes.empty()) {
    print("  not routed: the configuration has no route\n");
    return;
  }
  print("  not routed: no route matched; a route matches " + std::string(how) + "\n");
  std::vector<std::string_view> names;
  for (const RouteView& route : routes) {
    if (std::find(names.begin(), names.end(), route.looks_at) == names.end()) {
      names.push_back(route.looks_at);
    }
  }
  for (std::string_view name : names) {
    print("  routes that look at the lines of '" + shown(name) + "':\n");
    for (const RouteView& route : routes) {
      if (route.looks_at != name) continue;
      print("    configuration line " + std::to_string(route.line) + ": '" +
            shown(route.looks_for) + "' -> " + shown(route.sends_to) + "\n");
    }
    print("  the header's lines of '" + shown(name) + "':\n");
    bool any = false;
    bool after_named = false;
    for (const FilteredLine& line : lines) {
      bool continues = !line.text.empty() && is_white_space(line.text.front());
      if (line.piece == 0 && match_header_name(line.text, field_start(line.text), name)) {
        print("    " + padded(line_label(line), 5) + "  " + shown(line.text, 100) + "\n");
        any = true;
        after_named = true;
      } else if (after_named && continues) {
        print("    " + padded(line_label(line), 5) + "  " + shown(line.text, 100) +
              "   (continues it: a route never looks here)\n");
      } else {
        after_named = false;
      }
    }
    if (!any) print("    none\n");
  }
}

// grp2lst's routes, taken once the header has ended: true when the article
// is routed, after saying by which routes, or why it is not mailed.
// What lst2grp's "Gather" does to an article that it posts.
std::string gathering_note(const ListToNewsGateway& gateway) {
  int seconds = gateway.settings().gather_seconds;
  if (seconds == 0) return {};
  std::string waits = std::to_string(seconds) + " s";
  return "  gathered: the article waits " + waits + " in " + std::string(kGatherFolder) +
         "/ for the copies that other lists\n"
         "    deliver under its Message-ID, then is posted once with each copy's group in\n"
         "    its Newsgroups line (in the order of the routes); a copy that comes while\n"
         "    it waits joins it, one that comes after it was posted is posted as it is\n"
         "    (too-late)\n";
}
std::string gathering_note(const NewsToListGateway&) { return {}; }

// lst2grp: what the route taken requires as proof that the list sent the
// message, and whether the message gave it (the envelope from the
// environment, RECIPIENT and SENDER, as the mail server sets them).
void print_proof(const ListToNewsGateway& gateway) {
  if (gateway.route_taken() == nullptr) return;
  std::vector<ProofStep> steps = gateway.proof_steps();
  print("proof that the list sent it:\n");
  if (steps.empty()) {
    print("  none required: anyone who knows the gateway's address can post as the list\n");
    return;
  }
  for (const ProofStep& step : steps) {
    print("  " + shown(step.required) + ": " +
          (step.failure.empty() ? std::string("given") : "not given: " + shown(step.failure, 400)) +
          "\n");
  }
}
void print_proof(const NewsToListGateway&) {}

bool print_routes_taken(const ListToNewsGateway&) { return false; }
bool print_routes_taken(const NewsToListGateway& gateway) {
  std::vector<GroupRoute> taken = gateway.routes_taken();
  if (!gateway.refusal().empty()) {
    print("  not routed: " + gateway.refusal() + "\n");
    return true;
  }
  if (taken.empty()) return false;
  for (const GroupRoute& route : taken) {
    print("  routed by the route of configuration line " + std::to_string(route.line) +
          ": the article names '" + shown(route.newsgroup) + "' -> " + shown(route.address) +
          "\n");
  }
  return true;
}

// Releases the gateway's settings on every way out of explain_with(), as
// the frame does in every run.
class SettingsRelease {
 public:
  explicit SettingsRelease(Gateway& gateway) : gateway_(gateway) {}
  ~SettingsRelease() { gateway_.release_settings(); }
  SettingsRelease(const SettingsRelease&) = delete;
  SettingsRelease& operator=(const SettingsRelease&) = delete;

 private:
  Gateway& gateway_;
};

// Loads the configuration as the gateway does; false, with the line that
// says why, where it cannot be used.
bool load_explained(Gateway& recorder, const ExplainRequest& request) {
  std::string refusal;
  SettingsLoad loaded = recorder.load_settings(request.config_path, refusal);
  if (loaded == SettingsLoad::kLoaded) return true;
  if (loaded == SettingsLoad::kRefused) {
    report("Couldn't use configuration file '%s': %s", request.config_path.c_str(),
           refusal.c_str());
  } else {
    report("%s", unreadable_configuration_line(request.config_path, refusal).c_str());
  }
  return false;
}

// Passes the message through `recorder` as the frame does, the article to
// standard output with --article, else nowhere. False, with the line that
// says why, where the message cannot be read or the article written.
template <typename Explained>
bool filter_message(Recorder<Explained>& recorder, const ExplainRequest& request,
                    bool& header_ended) {
  const bool named = request.message_name != nullptr;
  platform::File file =
      named ? platform::open_for_reading(request.message_name) : platform::File::standard_input();
  if (!file.is_open()) {
    report("Couldn't open input file '%s': %s", request.message_name, std::strerror(file.error()));
    return false;
  }
  platform::InputStream input(std::move(file), message_mode(named));
  // The article goes where --article asks; otherwise nowhere, and only the
  // filter's decisions are kept.
  platform::File sink =
      request.article ? platform::File::standard_output() : platform::open_discarding_file();
  auto read_buffer = std::make_unique<std::array<char, 2 * kLineLimit>>();
  auto write_buffer = std::make_unique<std::array<char, 64 * 1024>>();
  LineReader reader(input, *read_buffer, kLineLimit);
  SpoolWriter writer(sink, *write_buffer);
  CopyResult copied = sink.is_open() ? copy_message(reader, input, recorder, writer, &header_ended)
                                     : CopyResult::kWriteFailed;
  int read_error = input.error();
  input.close();
  bool written = writer.finish() && copied != CopyResult::kWriteFailed && !recorder.failed();
  if (copied == CopyResult::kReadFailed) {
    if (named) {
      report("Couldn't read input file '%s': %s", request.message_name, std::strerror(read_error));
    } else {
      report("Couldn't read standard input: %s", std::strerror(read_error));
    }
    return false;
  }
  if (!written) {
    report("Couldn't write standard output");
    return false;
  }
  return true;
}

// With --article: 0 where a command would get the article, else 1 with the
// line that says what becomes of the message.
int article_status(std::string_view name, const HandOff& hand_off) {
  if (hand_off.kind == HandOff::Kind::kCommand) return 0;
  if (hand_off.kind == HandOff::Kind::kFile) {
    report("%.*s would file the message in '%s': %s", static_cast<int>(name.size()), name.data(),
           hand_off.folder.c_str(), hand_off.text.c_str());
  } else {
    report("%.*s would hand nothing off%s%s", static_cast<int>(name.size()), name.data(),
           hand_off.text.empty() ? ": no route matched" : ": ", hand_off.text.c_str());
  }
  return 1;
}

// The explanation's "route:" part: the route taken, or why none was.
template <typename Explained>
void print_route(const Recorder<Explained>& recorder, const Explained& gateway) {
  print("route:\n");
  const auto& lines = recorder.lines();
  auto taken = std::find_if(lines.begin(), lines.end(),
                            [](const FilteredLine& line) { return line.routed_by.has_value(); });
  if (taken != lines.end()) {
    print("  routed by the route of configuration line " + std::to_string(*taken->routed_by) +
          ", which matched header line " + line_label(*taken) + "\n");
    print("  '" + shown(taken->inserted) + "' goes right before header line " +
          line_label(*taken) + "\n");
  } else if (print_routes_taken(gateway)) {
    print("  " + std::string(kGroupNewsgroups) + "\n");
  } else {
    print_why_not_routed(routes_of(gateway), lines, how_routes_match(gateway));
    print("  " + std::string(newsgroups_unrouted(gateway)) + "\n");
  }
}

// The explanation's "hand-off:" part: what is handed off, and the exit status.
template <typename Explained>
void print_hand_off(const HandOff& hand_off, int status, const Explained& gateway) {
  print("hand-off:\n");
  switch (hand_off.kind) {
    case HandOff::Kind::kCommand:
      print(gathering_note(gateway));
      print("  command line: " + shown(hand_off.text, 1000) + "   (not run)\n");
      print("  exit status: " + std::to_string(status) +
            " when the command exits 0; the command's own status when it is 64 to 78; " +
            std::to_string(kExitTemporaryFailure) + " when it fails otherwise or cannot run\n");
      break;
    case HandOff::Kind::kFile:
      print("  filed in '" + shown(hand_off.folder) + "': " + shown(hand_off.text) +
            "; no command runs\n");
      print("  exit status: " + std::to_string(status) + " once it is filed; " +
            std::to_string(kExitTemporaryFailure) + " when it cannot be\n");
      break;
    case HandOff::Kind::kNone:
    case HandOff::Kind::kSetAside:
      print("  none: nothing is handed off" +
            (hand_off.text.empty() ? std::string() : ": " + shown(hand_off.text)) + "\n");
      print("  exit status: " + std::to_string(status) + "\n");
      break;
  }
}

template <typename Explained>
int explain_with(std::string_view name, Explained& gateway, const ExplainRequest& request) {
  // Every route, with its line, from the text itself.
  gateway.read_configuration_text();
  Recorder<Explained> recorder(gateway);
  SettingsRelease release(recorder);
  if (!load_explained(recorder, request)) return kExitUnreadable;
  bool header_ended = false;
  if (!filter_message(recorder, request, header_ended)) return kExitUnreadable;
  HandOff hand_off = recorder.hand_off();
  int status = recorder.exit_status();
  if (request.article) return article_status(name, hand_off);

  const bool named = request.message_name != nullptr;
  print(request.origin);
  print(std::string(name) + " with " + request.config_path + ", the message " +
        (named ? "from " + std::string(request.message_name) + ", byte for byte"
               : std::string("from standard input, a CR before an LF dropped")) +
        "\n");
  print("header:\n");
  print_header(recorder.lines());
  print_added(recorder.added());
  if (header_ended) {
    print(padded(std::to_string(recorder.next_number()), 6) +
          "  empty    the header ends here; it and the body after it are copied as they are\n");
  } else {
    print("        no empty line: the whole message is header\n");
  }
  print_route(recorder, gateway);
  print_proof(gateway);
  print_hand_off(hand_off, status, gateway);
  return finish_output() ? 0 : kExitUnreadable;
}

}  // namespace

namespace {

// The DKIM checker that lst2grp runs: beside the configuration where one is
// there, as for the gateway itself; else beside the installed lst2grp, else
// beside listgate.
std::string signature_checker(const std::string& config_path) {
  auto beside = [](const std::string& file) {
    std::size_t slash = file.rfind('/');
    return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) +
           "/lst2grp-dkim";
  };
  std::string installed = platform::real_path(platform::find_program("lst2grp"));
  for (const std::string& candidate :
       {beside(config_path), installed.empty() ? std::string() : beside(installed),
        beside(platform::program_path(nullptr))}) {
    if (!candidate.empty() && !platform::real_path(candidate).empty()) return candidate;
  }
  return beside(config_path);
}

}  // namespace

int explain_message(const GatewayKind& gateway, const ExplainRequest& request) {
  if (gateway.name == "lst2grp") {
    ListToNewsGateway list_to_news;
    list_to_news.use_signature_checker(signature_checker(request.config_path));
    return explain_with(gateway.name, list_to_news, request);
  }
  NewsToListGateway news_to_list;
  return explain_with(gateway.name, news_to_list, request);
}
