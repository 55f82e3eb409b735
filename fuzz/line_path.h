// A gateway's whole line path, in-process, as the frame drives it for one
// message: the configuration read into its settings, the message read by the
// frame's input stream and line reader, each line given to the gateway's
// filter, the filter's output gathered by a spool writer. Files live in
// memory; nothing is handed off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"

// One fuzz input, read as: a first byte, 'T' for a message on standard input
// (text mode) and anything else for a named file (untranslated); then the
// configuration up to the first "\n%%\n"; then the message.
struct LinePathCase {
  bool text_mode = false;
  std::size_t chunk = 2;  // for read_in_chunks(), from the input's size
  std::size_t write_buffer_size = 61;  // the frame path's spool buffer, from the input's size
  std::string_view config;
  std::string_view message;
};
LinePathCase split_line_path_input(const std::uint8_t* data, std::size_t size);

// The message as the frame must take it, by a model of its own: in text mode
// every CR directly before an LF is dropped (byte 26 is data); then a line
// runs up to and including the next LF, or is kLineLimit bytes long, or is
// what is left at the end. The header is the lines before the first one that
// begins after an LF (or at the start) and is "\n", or from a named file also
// "\r\n"; the body is that line and everything after it.
struct ModelMessage {
  std::string text;                       // the message after text mode
  std::vector<std::string> header_lines;  // what the filter must be given
  std::string body;                       // what must pass unchanged
};
ModelMessage model_message(std::string_view message, bool text_mode);

// What the frame's input stream gives for `message` when it is read `chunk`
// (at least 2) bytes at a time, so that every byte can meet a chunk's end.
std::string read_in_chunks(std::string_view message, bool text_mode, std::size_t chunk);

// What the spool file holds after the frame's loop over `message` through
// `gateway`, whose settings the caller has loaded, with a spool buffer of
// `write_buffer_size` bytes.
std::string spool_through_frame(Gateway& gateway, std::string_view message, bool text_mode,
                                std::size_t write_buffer_size);

// What `gateway` writes for each of `lines` in turn, each line's output on its
// own; the caller has loaded the settings of a fresh gateway.
std::vector<std::string> spool_each_line(Gateway& gateway, const std::vector<std::string>& lines);

// What `gateway` writes at the end of the header after spool_each_line(),
// with `body` given to it where it asks for the body.
std::string spool_header_end(Gateway& gateway, std::string_view body);

struct LinePathOutcome {
  std::vector<std::string> lines;    // the model's header lines of the message
  std::vector<std::string> outputs;  // what the filter wrote for each of them
  std::string end_output;            // what it wrote at the header's end
  bool refused = false;              // the gateway will not run with the configuration
};

// Runs the message of `input` through the frame's whole path with one gateway
// from `make_gateway`, and each of the model's header lines through a second
// one, both loaded from `config_path`; nothing, `refused`, when the gateway
// refuses the configuration. Fails unless the input stream gives
// the model's bytes, and the whole path's spool file holds the header lines'
// outputs joined, what the gateway wrote at the header's end, and then the
// model's body byte for byte.
LinePathOutcome run_line_path(const LinePathCase& input, const std::string& config_path,
                              const std::function<std::unique_ptr<Gateway>()>& make_gateway);

// Reports `what` with the case that shows it and aborts, so that the fuzzer
// keeps the input.
[[noreturn]] void fail(const char* what, std::string_view detail);
