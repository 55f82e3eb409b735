/*
 * Checks a gateway's line path by computing its result twice and comparing. An input is split into
 * a configuration and a message; one gateway takes the message through the frame's own copying
 * loop into a spool file, while a second one is given, line by line, what an independent model
 * says the header is. The spool must then be the second gateway's outputs, its output at the
 * header's end, and the model's body, in that order. A difference ends in fail(), which aborts, so
 * callers get an outcome only for a case that agreed or was refused.
 */
#include "fuzz/line_path.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "fuzz/memory_file.h"
#include "platform/line_reader.h"
#include "platform/spool_writer.h"

namespace {

constexpr std::string_view kSeparator = "\n%%\n";

// Small enough that a line often fills it, so that both of the writer's ways
// (gathering and writing a long line straight through) are taken.
constexpr std::size_t kWriteBufferSize = 61;

// The frame path's spool buffers: with the larger ones runs are copied by the
// block scan, up to the end of a half, which the smaller ones never leave room
// for.
constexpr std::size_t kFrameWriteBufferSizes[] = {kWriteBufferSize, 150, 1000, 20011};

// dup() gives a descriptor that shares its file offset with the original. spool_each_line() needs
// this: each File it opens on the one spool file goes on where the one before it stopped.
platform::File duplicate(const MemoryFile& file) {
  int fd = ::dup(file.descriptor());
  if (fd < 0) fail("dup failed", "");
  return platform::File(fd);
}

}  // namespace

// The views in the result point into `data`, which must outlive it. Both sizes come from the
// input's length: for 30 bytes the chunk is 2 + 30 % 13 = 6, and 30 / 13 = 2 picks the third
// buffer size, 1000. An empty input keeps the defaults.
LinePathCase split_line_path_input(const std::uint8_t* data, std::size_t size) {
  LinePathCase result;
  if (size == 0) return result;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  result.text_mode = input.front() == 'T';
  result.chunk = 2 + size % 13;
  result.write_buffer_size = kFrameWriteBufferSizes[size / 13 % std::size(kFrameWriteBufferSizes)];
  input.remove_prefix(1);
  std::size_t separator = input.find(kSeparator);
  // Without a separator the whole rest is configuration and the message is empty. Only the first
  // separator splits, so a later one is part of the message.
  if (separator == std::string_view::npos) {
    result.config = input;
  } else {
    result.config = input.substr(0, separator);
    result.message = input.substr(separator + kSeparator.size());
  }
  return result;
}

ModelMessage model_message(std::string_view message, bool text_mode) {
  ModelMessage model;
  if (text_mode) {
    for (std::size_t i = 0; i < message.size(); ++i) {
      // Only the CR next to the LF goes: "\r\r\n" becomes "\r\n". A CR that is the last byte
      // stays.
      if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
      model.text += message[i];
    }
  } else {
    model.text = message;
  }
  std::string line;
  bool at_line_start = true;
  for (std::size_t i = 0; i < model.text.size(); ++i) {
    line += model.text[i];
    // A piece ends at an LF, at kLineLimit bytes, or with the last byte of the text, so a last
    // line without an LF is still handed on.
    if (model.text[i] != '\n' && line.size() < kLineLimit && i + 1 < model.text.size()) continue;
    // Only a piece that begins a line can end the header. Where a line of exactly kLineLimit bytes
    // is followed by its LF, that "\n" is a piece of its own but still belongs to the long line,
    // and goes to the header lines.
    if (at_line_start && (line == "\n" || (!text_mode && line == "\r\n"))) {
      // Steps back to where the blank line starts, as it belongs to the body: in "A: b\n\nhi" it
      // is met at i = 5 with a size of 1, so the body is "\nhi".
      model.body = model.text.substr(i + 1 - line.size());
      return model;
    }
    at_line_start = line.back() == '\n';
    model.header_lines.push_back(line);
    line.clear();
  }
  // No blank line came: all of the text is header and the body stays empty.
  return model;
}

std::string read_in_chunks(std::string_view message, bool text_mode, std::size_t chunk) {
  MemoryFile file(message);
  platform::InputStream input(
      duplicate(file),
      text_mode ? platform::InputStream::Mode::kText : platform::InputStream::Mode::kUntranslated);
  std::string text;
  std::vector<char> buffer(chunk);
  for (;;) {
    long count = input.read(buffer.data(), buffer.size());
    if (count < 0) fail("reading a memory file failed", "");
    if (count == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

// The frame's side of the comparison. The reader and the writer work in the buffers declared here,
// so these must outlive both.
std::string spool_through_frame(Gateway& gateway, std::string_view message, bool text_mode,
                                std::size_t write_buffer_size) {
  MemoryFile input_file(message);
  MemoryFile spool_file("");
  platform::InputStream input(
      duplicate(input_file),
      text_mode ? platform::InputStream::Mode::kText : platform::InputStream::Mode::kUntranslated);
  platform::File spool = duplicate(spool_file);
  // Only a little above the line limit, so that lines often straddle refills.
  std::array<char, kLineLimit + 7> read_buffer;
  std::vector<char> write_buffer(write_buffer_size);
  LineReader reader(input, read_buffer, kLineLimit);
  SpoolWriter writer(spool, write_buffer);
  if (copy_message(reader, input, gateway, writer) != CopyResult::kCopied) {
    fail("reading or writing a memory file failed", "");
  }
  // The writer may still hold gathered bytes, so the file is complete only after finish().
  if (!writer.finish()) fail("writing a memory file failed", "");
  return spool_file.content();
}

// Gives each line a writer of its own and finishes it before the file is looked at, so that the
// growth of the file is that line's output. With 10 bytes after the first line and 25 after the
// second, the second output is the 15 bytes from offset 10. A line that the gateway drops gives an
// empty string, which keeps outputs and lines at the same indexes.
std::vector<std::string> spool_each_line(Gateway& gateway, const std::vector<std::string>& lines) {
  MemoryFile spool_file("");
  std::vector<std::string> outputs;
  std::size_t written = 0;
  for (const std::string& line : lines) {
    platform::File spool = duplicate(spool_file);
    std::array<char, kWriteBufferSize> write_buffer;
    SpoolWriter writer(spool, write_buffer);
    gateway.filter_line(line, writer);
    if (!writer.finish()) fail("writing a memory file failed", "");
    std::string content = spool_file.content();
    outputs.push_back(content.substr(written));
    written = content.size();
  }
  return outputs;
}

std::string spool_header_end(Gateway& gateway, std::string_view body) {
  MemoryFile spool_file("");
  platform::File spool = duplicate(spool_file);
  std::array<char, kWriteBufferSize> write_buffer;
  SpoolWriter writer(spool, write_buffer);
  // The body is handed over only where end_header() asks for it by returning true, and end_body()
  // may write only after it has had the body.
  if (gateway.end_header(writer)) {
    gateway.body_read(body);
    gateway.end_body(writer);
  }
  if (!writer.finish()) fail("writing a memory file failed", "");
  return spool_file.content();
}

void fail(const char* what, std::string_view detail) {
  // The precision bounds the print, as a view need not end in a null byte.
  std::fprintf(stderr, "%s: '%.*s'\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

LinePathOutcome run_line_path(const LinePathCase& input, const std::string& config_path,
                              const std::function<std::unique_ptr<Gateway>()>& make_gateway) {
  std::unique_ptr<Gateway> whole = make_gateway();
  std::string refusal;
  switch (whole->load_settings(config_path, refusal)) {
    case SettingsLoad::kLoaded:
      break;
    case SettingsLoad::kRefused:
      whole->release_settings();
      return {{}, {}, {}, true};
    case SettingsLoad::kUnreadable:
      fail("configuration not read", input.config);
  }
  std::string spooled =
      spool_through_frame(*whole, input.message, input.text_mode, input.write_buffer_size);
  whole->release_settings();

  ModelMessage model = model_message(input.message, input.text_mode);
  LinePathOutcome outcome;
  outcome.lines = model.header_lines;
  if (read_in_chunks(input.message, input.text_mode, input.chunk) != model.text) {
    fail("the input stream's bytes differ from the model's", input.message);
  }
  // A fresh gateway, because the first has already seen this message and anything it kept from the
  // header could change what it writes for the same lines.
  std::unique_ptr<Gateway> by_line = make_gateway();
  by_line->load_settings(config_path, refusal);
  outcome.outputs = spool_each_line(*by_line, outcome.lines);
  outcome.end_output = spool_header_end(*by_line, model.body);
  by_line->release_settings();

  // The spool is compared from the front in three parts, each taken off before the next is looked
  // at, so that the message of fail() names the part that differs. The last comparison is for
  // equality, so bytes too many at the end fail as well.
  std::string joined;
  for (const std::string& output : outcome.outputs) joined += output;
  if (!spooled.starts_with(joined)) fail("the frame's header differs from the model's", input.message);
  std::string_view rest = std::string_view(spooled).substr(joined.size());
  if (!rest.starts_with(outcome.end_output)) {
    fail("the frame's end of the header differs from the gateway's", input.message);
  }
  if (rest.substr(outcome.end_output.size()) != model.body) {
    fail("the frame's body differs from the message's", input.message);
  }
  return outcome;
}
