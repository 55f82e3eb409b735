// grp2lst's line path on any configuration and message: the mail that it
// spools is the article with some of its lines left out, every other line
// unchanged and in its place.
#include "fuzz/line_path.h"
#include "fuzz/memory_file.h"
#include "grp2lst/gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinePathCase input = split_line_path_input(data, size);
  MemoryFile config(input.config);

  NewsToListGateway whole;
  if (!whole.load_settings(config.path())) fail("configuration not read", input.config);
  std::string spooled = spool_through_frame(whole, input.message, input.text_mode);
  whole.release_settings();

  std::vector<std::string> lines = model_lines(input.message, input.text_mode);
  std::string text;
  for (const std::string& line : lines) text += line;
  if (read_in_chunks(input.message, input.text_mode, input.chunk) != text) {
    fail("the input stream's bytes differ from the model's", input.message);
  }
  NewsToListGateway by_line;
  by_line.load_settings(config.path());
  std::vector<std::string> outputs = spool_each_line(by_line, lines);
  by_line.release_settings();

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!outputs[i].empty() && outputs[i] != lines[i]) {
      fail("a line that the article does not explain", outputs[i]);
    }
    joined += outputs[i];
  }
  if (joined != spooled) fail("the frame's lines differ from the model's", input.message);
  return 0;
}
