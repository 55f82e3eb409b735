// lst2grp's line path on any configuration and message: the article that it
// spools is explained by the message. Each line of the message gives, in
// order, nothing, itself, itself behind "X-Original-" (a field that only a
// news server sets), or itself with a leading "[tag]" cut from its subject;
// before one of them at most one "Newsgroups: GROUP" line is inserted, for
// the group of a configured route. No other line that begins a field begins
// one that only a news server sets.
#include <algorithm>

#include "text/text.h"
#include "fuzz/field_model.h"
#include "fuzz/line_path.h"
#include "fuzz/memory_file.h"
#include "lst2grp/gateway.h"
#include "lst2grp/settings.h"

namespace {

constexpr std::string_view kSubject[] = {"subject"};
constexpr std::string_view kMessageId[] = {"message-id"};
// What lst2grp may write at the header's end, a line each: its trace, the
// References it takes from In-Reply-To, the Message-ID that it makes or that
// a folded Message-ID field held.
constexpr std::string_view kEndLines[] = {"X-Listgate: ", "References: <", "Message-ID: <"};
constexpr std::string_view kPrefix = "X-Original-";

// The subject lines that cutting a tag can make of `line`: the Subject
// field's name and colon, one white-space byte, then everything after some
// "]" of a "[" that stands there, with or without the one white-space byte
// after that "]".
bool is_subject_without_tag(std::string_view line, std::string_view output) {
  if (!model_begins_field(line, kSubject)) return false;
  std::size_t tag_start = line.find(':') + 2;
  if (line.size() <= tag_start || line[tag_start] != '[' || !is_white_space(line[tag_start - 1]) ||
      !output.starts_with(line.substr(0, tag_start))) {
    return false;
  }
  std::string_view rest = output.substr(tag_start);
  for (std::size_t end = tag_start + 1; end < line.size(); ++end) {
    if (line[end] != ']') continue;
    std::string_view after = line.substr(end + 1);
    if (rest == after) return true;
    if (!after.empty() && is_white_space(after.front()) && rest == after.substr(1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinePathCase input = split_line_path_input(data, size);
  MemoryFile config(input.config);
  ListSettings settings;
  std::string refusal;
  if (load_list_settings(config.path(), settings, refusal) == SettingsLoad::kUnreadable) {
    fail("configuration not read", input.config);
  }

  LinePathOutcome outcome = run_line_path(input, config.path(), [] {
    auto gateway = std::make_unique<ListToNewsGateway>();
    // A file in memory has no folder beside it for a compiled form.
    gateway->read_configuration_text();
    return std::unique_ptr<Gateway>(std::move(gateway));
  });
  if (outcome.refused) return 0;
  const std::vector<std::string>& lines = outcome.lines;
  const std::vector<std::string>& outputs = outcome.outputs;

  bool inserted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view output = outputs[i];
    for (const ListRoute& route : settings.routes) {
      std::string newsgroups = "Newsgroups: " + route.newsgroup + "\n";
      if (!output.starts_with(newsgroups) || output == line) continue;
      if (inserted) fail("a second Newsgroups line", output);
      inserted = true;
      output.remove_prefix(newsgroups.size());
      break;
    }
    bool at_line_start = i == 0 || lines[i - 1].back() == '\n';
    bool renamed_field = at_line_start && (model_begins_field(line, kModelNewsServerFields) ||
                                            model_begins_field(line, kMessageId));
    if (renamed_field && output.starts_with(kPrefix) && output.substr(kPrefix.size()) == line) {
      continue;
    }
    if (at_line_start && model_begins_field(output, kModelNewsServerFields)) {
      fail("a field that only a news server sets, as it came", output);
    }
    if (output.empty() || output == line) continue;
    if (settings.clear_subject && is_subject_without_tag(line, output)) continue;
    fail("a line that the message does not explain", output);
  }
  std::string_view end = outcome.end_output;
  if (end.starts_with("\n")) end.remove_prefix(1);
  while (!end.empty()) {
    std::size_t line_end = end.find('\n');
    std::string_view line = end.substr(0, line_end == std::string_view::npos ? end.size() : line_end + 1);
    if (std::none_of(std::begin(kEndLines), std::end(kEndLines),
                     [&](std::string_view start) { return line.starts_with(start); })) {
      fail("a line at the header's end that is none of the gateway's", line);
    }
    end.remove_prefix(line.size());
  }
  return 0;
}
