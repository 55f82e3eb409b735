// grp2lst's line path on any configuration and message: the mail that it
// spools is the article with some of its lines left out, every other line
// unchanged and in its place.
#include "fuzz/line_path.h"
#include "fuzz/memory_file.h"
#include "grp2lst/gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinePathCase input = split_line_path_input(data, size);
  MemoryFile config(input.config);

  LinePathOutcome outcome = run_line_path(input, config.path(), [] {
    return std::make_unique<NewsToListGateway>();
  });
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
    const std::string& output = outcome.outputs[i];
    if (!output.empty() && output != outcome.lines[i]) {
      fail("a line that the article does not explain", output);
    }
  }
  return 0;
}
