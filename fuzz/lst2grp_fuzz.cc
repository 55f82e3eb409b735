// lst2grp's line path on any configuration and message: the article that it
// spools is explained by the message. Each line of the message gives, in
// order, nothing, itself, or itself with a leading "[tag]" cut from its
// subject; before one of them at most one "Newsgroups: GROUP" line is
// inserted, for the group of a configured route.
#include <algorithm>

#include "text/text.h"
#include "fuzz/line_path.h"
#include "fuzz/memory_file.h"
#include "lst2grp/gateway.h"
#include "lst2grp/settings.h"

namespace {

constexpr std::string_view kSubject = "Subject:";

// The subject lines that cutting a tag can make of `line`: "Subject:", one
// white-space byte, then everything after some "]" of a "[" that stands
// there, with or without the one white-space byte after that "]".
bool is_subject_without_tag(std::string_view line, std::string_view output) {
  std::size_t tag_start = kSubject.size() + 1;
  if (!line.starts_with(kSubject) || line.size() <= tag_start || line[tag_start] != '[' ||
      !is_white_space(line[kSubject.size()]) || !output.starts_with(line.substr(0, tag_start))) {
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
  if (!load_list_settings(config.path(), settings)) fail("configuration not read", input.config);

  LinePathOutcome outcome = run_line_path(input, config.path(), [] {
    return std::make_unique<ListToNewsGateway>();
  });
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
    if (output.empty() || output == line) continue;
    if (settings.clear_subject && is_subject_without_tag(line, output)) continue;
    fail("a line that the message does not explain", output);
  }
  return 0;
}
