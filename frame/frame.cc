#include "frame/frame.h"

#include <cstdio>
#include <new>

#include "frame/config_path.h"

namespace {

// The frame's buffers are static: a message of any size passes through them
// without taking anything from the heap. A pipe gives at most 64 KiB a read,
// so a larger read buffer would only add to the resident set; the spool file
// is written faster in larger blocks, 256 KiB from each half of the write
// buffer.
char read_buffer[64 * 1024];
char write_buffer[512 * 1024];

constexpr int kFirstSysexitsStatus = 64;
constexpr int kLastSysexitsStatus = 78;

std::optional<int> status_of_hand_off(const std::optional<platform::CommandOutcome>& outcome) {
  if (!outcome || outcome->succeeded()) return std::nullopt;
  // A program that chose a sysexits status has decided between a temporary
  // and a permanent failure itself.
  if (outcome->kind == platform::CommandOutcome::Kind::kExited &&
      outcome->value >= kFirstSysexitsStatus && outcome->value <= kLastSysexitsStatus) {
    return outcome->value;
  }
  return kExitTemporaryFailure;
}

}  // namespace

platform::CommandOutcome run_command(const std::string& line) {
  platform::CommandOutcome outcome{platform::CommandOutcome::Kind::kNotStarted, -1};
  if (line.size() <= kLineLimit) outcome = platform::run_shell_command(line);
  switch (outcome.kind) {
    case platform::CommandOutcome::Kind::kNotStarted:
      std::fprintf(stderr, "Couldn't run command '%s'\n", line.c_str());
      break;
    case platform::CommandOutcome::Kind::kSignaled:
      std::fprintf(stderr, "Command '%s' was killed by signal %d\n", line.c_str(), outcome.value);
      break;
    case platform::CommandOutcome::Kind::kExited:
      if (outcome.value != 0) {
        std::fprintf(stderr, "Command '%s' failed with status %d\n", line.c_str(), outcome.value);
      }
      break;
  }
  return outcome;
}

LineReader::Status copy_message(LineReader& reader, Gateway& gateway, SpoolWriter& spool) {
  std::string_view line;
  for (;;) {
    if (const LineStarts* stops = gateway.changing_line_starts()) {
      // Copied straight into the spool buffer: the run is read only once.
      std::size_t run = reader.copy_run(*stops, spool.room());
      if (run > 0) {
        spool.commit(run);
        if (spool.failed()) return LineReader::Status::kLine;
        continue;
      }
    }
    LineReader::Status status = reader.next(line);
    if (status != LineReader::Status::kLine) return status;
    gateway.filter_line(line, spool);
    if (spool.failed()) return LineReader::Status::kLine;
  }
}

std::optional<int> spool_message(const char* input_name, Gateway& gateway) {
  platform::File file =
      input_name != nullptr ? platform::open_for_reading(input_name) : platform::File::standard_input();
  if (!file.is_open()) {
    std::fprintf(stderr, "Couldn't open input file '%s'\n", input_name);
    return kExitTemporaryFailure;
  }
  platform::InputStream input(std::move(file), input_name != nullptr
                                                   ? platform::InputStream::Mode::kUntranslated
                                                   : platform::InputStream::Mode::kText);
  const char* spool_name = gateway.spool_name();
  platform::SpoolFile spool;
  if (!platform::open_spool_file(spool_name, spool)) {
    std::fprintf(stderr, "Couldn't open temporary output file '%s'\n", spool_name);
    return kExitTemporaryFailure;
  }

  // From here on the spool file is ours, under its lock, until it is removed.
  LineReader reader(input, read_buffer, kLineLimit);
  SpoolWriter writer(spool.stream, write_buffer);
  LineReader::Status status = copy_message(reader, gateway, writer);
  input.close();  // only read from: its close cannot lose anything
  bool written = writer.finish();

  std::optional<int> result;
  if (status == LineReader::Status::kError) {
    if (input_name != nullptr) {
      std::fprintf(stderr, "Couldn't read input file '%s'\n", input_name);
    } else {
      std::fprintf(stderr, "Couldn't read standard input\n");
    }
    result = kExitTemporaryFailure;
  } else if (!written) {
    std::fprintf(stderr, "Couldn't write temporary output file '%s'\n", spool_name);
    result = kExitTemporaryFailure;
  } else {
    try {
      result = status_of_hand_off(gateway.hand_off());
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "Couldn't run command: out of memory\n");
      result = kExitTemporaryFailure;
    }
  }
  platform::remove_file(spool_name);
  return result;  // the lock goes with `spool`, after the removal
}

int run_gateway(int argc, char** argv, Gateway& gateway) {
  platform::ensure_standard_descriptors();
  std::optional<std::string> config_path;
  try {
    config_path = derive_config_path(platform::program_path(argc > 0 ? argv[0] : nullptr));
  } catch (const std::bad_alloc&) {
    // Without memory for its path there is no configuration, as when memory
    // runs out while it is read.
  }
  std::optional<int> status;
  if (config_path && gateway.load_settings(*config_path)) {
    status = spool_message(argc > 1 ? argv[1] : nullptr, gateway);
  }
  gateway.release_settings();
  return status.value_or(gateway.exit_status());
}
