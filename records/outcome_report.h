// How a hand-off command tells the frame what became of the message, for a
// gateway that takes it from its command: the frame gives the command the
// write end of a pipe, whose descriptor's number the environment variable
// LISTGATE_OUTCOME_FD holds, and the command writes one line there before
// it ends:
//
//   WORD[ DETAIL]
//
// WORD is one of the journal's words that the gateway takes from its
// command; for "filed" DETAIL is "PATH: REASON", the file that the command
// filed the message in (no blank in it) and why; for another word, what
// DETAIL says is the journal's reason. A command that writes nothing, or
// anything else, leaves the outcome as its exit status tells it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr char kOutcomeVariable[] = "LISTGATE_OUTCOME_FD";
// The most bytes of a report that the frame reads.
inline constexpr std::size_t kOutcomeReportLimit = 1024;

// The words that a posting command may report: posted, the server had the
// article already, or filed for good.
inline constexpr std::string_view kOutcomePosted = "posted";
inline constexpr std::string_view kOutcomeDuplicate = "duplicate";
inline constexpr std::string_view kOutcomeFiled = "filed";
inline constexpr std::string_view kPostingOutcomes[] = {kOutcomePosted, kOutcomeDuplicate,
                                                        kOutcomeFiled};

struct OutcomeReport {
  std::string_view outcome;
  std::string_view filed;   // for kOutcomeFiled: the file
  std::string_view reason;  // may be empty but for kOutcomeFiled
};

// The report that `said` holds, where it is one line, its LF included, of
// no control byte, whose word is one of `words` (and for kOutcomeFiled with
// its file and reason); nothing otherwise. The views point into `said`.
std::optional<OutcomeReport> parse_outcome_report(std::string_view said,
                                                  std::span<const std::string_view> words);

// The line that a command writes for `report`, its LF included: the reason
// escaped by the one rule (text/text.h), a control byte of the file as "?",
// and cut to kOutcomeReportLimit
// bytes, so that the frame takes it.
std::string outcome_report_line(const OutcomeReport& report);
