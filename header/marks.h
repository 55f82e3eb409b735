// The marks that tell where a message comes from: the trace that a gateway
// leaves on what it passes, by which it knows its own traffic when a list
// and a group are joined both ways, and the signs of mail that a program
// sent on its own (a vacation reply, a bounce, a delivery report).
#pragma once

#include <string_view>

// The trace field: "X-Listgate: NAME mail-to-news" on an article that lst2grp
// made, "X-Listgate: NAME news-to-mail" on a mail that grp2lst sent. Another
// site's gateways write names of their own.
constexpr std::string_view kTraceFieldName = "X-Listgate";

enum class Direction { kMailToNews, kNewsToMail };

// "mail-to-news" or "news-to-mail".
std::string_view direction_word(Direction direction);

// Gives `write` the whole trace line, LF at its end, in pieces, so that a
// gateway writes it without memory from the heap.
template <typename Write>
void write_trace(Write&& write, std::string_view gateway_name, Direction direction) {
  write(kTraceFieldName);
  write(": ");
  write(gateway_name);
  write(" ");
  write(direction_word(direction));
  write("\n");
}

// Whether the value of a trace field (what follows its colon) is the mark of
// `gateway_name` in `direction`.
bool is_trace_of(std::string_view value, std::string_view gateway_name, Direction direction);

// Whether a Path value holds `gateway_name` (the case of the letters aside)
// where lst2grp-post puts its identity: the entry before a last entry
// "not-for-mail", with a server's entry before it. The first entry is the
// server's own, whatever its name: a server that writes "NAME!not-for-mail"
// for the articles posted to it names itself, not this gateway.
bool path_names(std::string_view path, std::string_view gateway_name);

// A gateway's name: letters, digits, ".", "-" and "_", as a host name or a
// news server's path identity is written.
bool is_gateway_name(std::string_view name);

// Whether a field, as its name and first line's value (after its colon)
// read, marks mail that a program sent on its own (RFC 3834): Auto-Submitted
// other than "no", a null Return-Path, a delivery report (Content-Type
// multipart/report) or Precedence junk.
bool is_robot_mark(std::string_view field_name, std::string_view value);
