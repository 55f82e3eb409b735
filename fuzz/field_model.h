// The fuzz targets' own model of a header field's name, written apart from
// the gateways' field model so that each checks the other: a field line
// begins with printable ASCII bytes other than ":", maybe blanks, and ":";
// names compare with the letters A-Z in either case.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

// The name of the field that `line` begins, lowered; nothing when it begins
// none.
inline std::optional<std::string> model_field_name(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && line[end] >= 33 && line[end] <= 126 && line[end] != ':') ++end;
  std::size_t colon = end;
  while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
  if (end == 0 || colon == line.size() || line[colon] != ':') return std::nullopt;
  std::string name(line.substr(0, end));
  for (char& byte : name) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return name;
}

// Whether `line` begins a field whose name, lowered, is one of `names`.
template <std::size_t N>
bool model_begins_field(std::string_view line, const std::string_view (&names)[N]) {
  std::optional<std::string> name = model_field_name(line);
  return name && std::find(std::begin(names), std::end(names), *name) != std::end(names);
}

// The fields that no article that a gateway made may carry as they came.
constexpr std::string_view kModelNewsServerFields[] = {
    "newsgroups",     "path",           "control",           "also-control",
    "supersedes",     "approved",       "xref",              "injection-info",
    "injection-date", "nntp-posting-host", "nntp-posting-date", "followup-to",
    "distribution",
};
