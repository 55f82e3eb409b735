// grp2lst's line path on any configuration and message: the mail that it
// spools is the article less the lines that its header rules drop, every
// other line unchanged and in its place.
#include <algorithm>
#include <string_view>

#include "fuzz/field_model.h"
#include "fuzz/line_path.h"
#include "fuzz/memory_file.h"
#include "grp2lst/gateway.h"

namespace {

// grp2lst's header rules, by a model of their own: a line that begins one of
// these fields or a field that only a news server sets, or the envelope's
// "From" and a white-space byte, is dropped, and so are the lines that
// continue it (they begin with white space) and the later pieces of a line
// too long to be read whole; every other line stays.
constexpr std::string_view kDropped[] = {"received", "to", "cc", "x-ftn-seen-by"};

bool is_blank(char byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

bool begins_dropped_field(std::string_view line) {
  if (model_begins_field(line, kDropped) || model_begins_field(line, kModelNewsServerFields)) {
    return true;
  }
  return !model_field_name(line) && line.starts_with("From") && line.size() > 4 &&
         is_blank(line[4]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinePathCase input = split_line_path_input(data, size);
  MemoryFile config(input.config);

  LinePathOutcome outcome = run_line_path(input, config.path(), [] {
    auto gateway = std::make_unique<NewsToListGateway>();
    // A file in memory has no folder beside it for a compiled form.
    gateway->read_configuration_text();
    return std::unique_ptr<Gateway>(std::move(gateway));
  });
  if (outcome.refused) return 0;
  bool dropping = false;
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
    const std::string& line = outcome.lines[i];
    bool at_line_start = i == 0 || outcome.lines[i - 1].back() == '\n';
    if (at_line_start && !is_blank(line.front())) dropping = begins_dropped_field(line);
    const std::string& output = outcome.outputs[i];
    if (dropping && !output.empty()) fail("a line kept that the rules drop", line);
    if (!dropping && output != line) fail("a line dropped or changed that the rules keep", line);
  }
  return 0;
}
