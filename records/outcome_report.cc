/*
 * Parsing cuts one report line into views without copying: the line end and control bytes are
 * checked first, then the word, and only a filed report has its detail split further. Writing
 * builds the line in the same layout, so that what it makes can be parsed.
 */
#include "records/outcome_report.h"

#include <algorithm>

#include "text/text.h"

namespace {

constexpr bool is_control(char byte) {
  // Where char is signed, a byte from 0x80 up would be negative and count as below 32, refusing
  // UTF-8 text.
  auto code = static_cast<unsigned char>(byte);
  return code < 32 || code == 127;
}

}  // namespace

std::optional<OutcomeReport> parse_outcome_report(std::string_view said,
                                                  std::span<const std::string_view> words) {
  if (said.empty() || said.back() != '\n') return std::nullopt;
  said.remove_suffix(1);
  if (std::any_of(said.begin(), said.end(), is_control)) return std::nullopt;
  std::size_t blank = said.find(' ');
  OutcomeReport report;
  report.outcome = said.substr(0, blank);
  if (std::find(words.begin(), words.end(), report.outcome) == words.end()) return std::nullopt;
  std::string_view detail = blank == std::string_view::npos ? "" : said.substr(blank + 1);
  if (report.outcome != kOutcomeFiled) {
    report.reason = detail;
    return report;
  }
  // The first ": " ends the file, so a reason may hold more: "x: 441 Bad From: field" gives "x"
  // and "441 Bad From: field".
  std::size_t colon = detail.find(": ");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  report.filed = detail.substr(0, colon);
  if (report.filed.find(' ') != std::string_view::npos) return std::nullopt;
  report.reason = detail.substr(colon + 2);
  return report;
}

std::string outcome_report_line(const OutcomeReport& report) {
  std::string line(report.outcome);
  if (!report.filed.empty()) {
    line += ' ';
    // The file's name as it is, so that it names the file; this program
    // makes no name with a control byte.
    std::size_t start = line.size();
    line += report.filed;
    std::replace_if(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), is_control, '?');
    line += ':';
  }
  // A filed report gets its blank even with an empty reason, as the parser looks for ": ".
  if (!report.reason.empty() || !report.filed.empty()) {
    line += ' ';
    line += escaped_for_line(report.reason, kLineSeparators);
  }
  // Cut before the LF is added, so the LF always survives: at most 1023 bytes and it.
  line.resize(std::min(line.size(), kOutcomeReportLimit - 1));
  line += '\n';
  return line;
}
