// Header fields as RFC 5322 reads them: a field begins with its name and a
// colon, with blanks (space, tab) allowed between the two, the obsolete form
// that readers must still accept; a name is one or more printable US-ASCII
// bytes other than the colon, and two names are the same field when they
// differ only in the case of the letters A-Z.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Where the field that a line begins is written.
struct FieldStart {
  std::string_view name;    // as written, without the blanks before its colon
  std::size_t value_start;  // the byte right after the colon
};

// The field that `line` begins, or nothing when the line begins none: it
// begins with white space, or no colon ends a run of name bytes at its start.
std::optional<FieldStart> field_start(std::string_view line);

// Whether `name` (written without its colon) names the same field as `other`.
bool same_field_name(std::string_view name, std::string_view other);

// How a line belongs to a header name as the gateways' tables and routes
// write it: a name with its colon ("To:") takes every line that begins that
// field, in any case and spelling; a name without one ("From") takes a line
// that begins with it byte for byte and a white-space byte and begins no
// field, like the envelope's "From " line. `field` is field_start(line).
// Gives where the line's text after the name begins: right after the colon,
// or right after the name; nothing when the line does not belong to it.
std::optional<std::size_t> match_header_name(std::string_view line,
                                             const std::optional<FieldStart>& field,
                                             std::string_view header_name);

// Where the text of a field's value that a route or a log line looks at
// begins: after the one white-space byte that follows the colon, where there
// is one, else right after the colon.
std::size_t value_text_start(std::string_view line, std::size_t value_start);
