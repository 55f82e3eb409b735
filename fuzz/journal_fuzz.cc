// The journal reader on any bytes as its days: every line that it hands is
// one of a model of its own (the days split at their line ends, oldest day
// first, a line that a crash cut short at a day's end included, a line of
// kLongestJournalLine bytes or more passed over), and the history that the
// store beside the days is made of answers as the model's lines do (a line's
// Message-ID and outcome its first words of those keys).
//
// The input: the days' bytes, one day after another, separated by "\n%%\n";
// where the first byte is '~', a line of kLongestJournalLine bytes is put in
// the first day's middle, so that the passing over of a long line is met.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/line_path.h"
#include "records/history.h"
#include "records/journal.h"

namespace {

namespace fs = std::filesystem;

// The folder that each input is written out to: in memory where the system
// has a tmpfs for it, and removed when the fuzzer ends.
struct Folder {
  Folder() {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = base / ("journal-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& folder() {
  static const Folder made;
  return made.path;
}

std::vector<std::string> split_days(std::string_view bytes) {
  std::vector<std::string> days;
  for (;;) {
    std::size_t end = bytes.find("\n%%\n");
    days.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) return days;
    bytes.remove_prefix(end + 4);
  }
}

// The lines of `day` that the reader takes, without their line ends.
std::vector<std::string> model_lines(const std::string& day) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < day.size();) {
    std::size_t end = std::min(day.find('\n', start), day.size());
    if (end - start < kLongestJournalLine) lines.push_back(day.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of the first word of `line` that begins "KEY=", as the
// history takes a line's Message-ID and outcome; empty where none does.
std::string first_word_value(const std::string& line, const std::string& key) {
  std::string prefix = key + "=";
  for (std::size_t start = 0; start <= line.size();) {
    std::size_t end = std::min(line.find(' ', start), line.size());
    if (line.compare(start, prefix.size(), prefix) == 0 && end - start >= prefix.size()) {
      return line.substr(start + prefix.size(), end - start - prefix.size());
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> days = split_days(bytes);
  if (!bytes.empty() && bytes.front() == '~') {
    std::string& first = days.front();
    first.insert(first.size() / 2, std::string(kLongestJournalLine, 'x'));
  }
  fs::remove_all(folder());
  fs::create_directories(folder());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < days.size(); ++i) {
    std::string name = "2026" + std::to_string(1001 + i);  // 20261001, 20261002, ...
    std::ofstream(folder() / name, std::ios::binary) << days[i];
    for (std::string& line : model_lines(days[i])) expected.push_back(std::move(line));
  }

  std::vector<std::string> read;
  std::string failure;
  if (!scan_journal(folder().string(), 0, [&](const JournalLine& line) {
        if (line.text.find('\n') != std::string_view::npos) fail("a line end in a line", line.text);
        for (std::string_view key : {"time", "outcome", "message-id", "reason", "error"}) {
          std::string_view value = line.value(key);
          if (!value.empty() && (value.data() < line.text.data() ||
                                 value.data() + value.size() > line.text.data() + line.text.size())) {
            fail("a value outside its line", value);
          }
          if (key != "reason" && key != "error" && value.find(' ') != std::string_view::npos) {
            fail("a blank in a word's value", value);
          }
        }
        read.emplace_back(line.text);
      }, failure)) {
    fail("journal not read", failure);
  }
  // Lines whose time reads before 1970 are left out by scan_journal(0).
  std::erase_if(expected, [](const std::string& line) { return JournalLine{line}.seconds() < 0; });
  if (read != expected) fail("lines differ from the model", bytes);

  // An id and an outcome that the input names, where it names them.
  std::string id = "<a@b>";
  std::size_t open = bytes.find('<');
  std::size_t close = bytes.find('>', open);
  if (open != std::string_view::npos && close != std::string_view::npos && close - open < 64) {
    id = std::string(bytes.substr(open, close - open + 1));
  }
  if (id.find_first_of(" \n") != std::string::npos) id = "<a@b>";
  bool recorded = false;
  for (const std::string& day : days) {
    for (const std::string& line : model_lines(day)) {
      recorded = recorded || (first_word_value(line, "message-id") == id &&
                              first_word_value(line, "outcome") == "mailed");
    }
  }
  History history;
  if (!history.open(folder().string(), true, 30, failure)) fail("store not made", failure);
  bool held = false;
  if (!history.holds(id, "mailed", held, failure)) fail("store not read", failure);
  if (held != recorded) fail("the history differs from the model", id);
  return 0;
}
