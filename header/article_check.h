// What a news server refuses an article for in its header, checked before
// the article is offered, and mended where a reader sees nothing changed: a
// news article needs one From, one Subject, one Date and one Newsgroups field
// (RFC 5536), each well-formed, and at most one Message-ID.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a mend may take from outside the header.
struct ArticleMends {
  // The envelope sender, the last place a missing From is taken from; empty
  // when there is none (a bounce's "<>" is none).
  std::string envelope_sender;
  // The time of posting as a date of RFC 5322, for a missing Date.
  std::string date_now;
};

// What check_article_header() found.
struct ArticleCheck {
  bool acceptable = false;
  std::string refusal;  // when not acceptable: why, in one line
  // When acceptable: the header to post, the original's lines in order,
  // less the fields without a value (an empty Subject too), the fields that
  // the mail server added on delivery (Return-Path, Delivered-To,
  // X-Original-To) and continuation lines of blanks alone, each field's first
  // line written "Name: value" (no blanks before the colon, a space after
  // it), a line longer than 998 bytes folded before a blank, with the mended
  // fields after them, and without
  // the empty line that ends it. Line ends as the header's first line has
  // them.
  std::string header;
  std::vector<std::string> newsgroups;  // the Newsgroups field's names, in order
  std::string message_id;               // with its angle brackets; empty when none
  // The header's first line ends in CR LF: so do the article's lines, and a
  // CR before an LF belongs to its line end. Else an LF alone ends a line,
  // and a CR before it is a byte that the line holds (what lst2grp hands
  // over, having read standard input as text: a CR left there was written
  // by the sender).
  bool crlf_line_ends = false;
};

// Checks `header`, the lines of a message up to the empty line that ends it
// (that line not included).
ArticleCheck check_article_header(std::string_view header, const ArticleMends& mends);

// Whether `value` (a field's value, without the field name) holds one
// mailbox of RFC 5322 that a news server takes in a From: an address, bare
// or after a display name between angle brackets, with a comment in
// parentheses allowed after a bare one.
bool is_mailbox(std::string_view value);

// Whether `value` is a date of RFC 5322: "[Day,] D Mon YYYY HH:MM[:SS] ZONE",
// with the obsolete zone names and a trailing comment allowed.
bool is_message_date(std::string_view value);

// Where the header of `message` ends: the offset of the empty line that ends
// it (a line holding only LF or CR LF), or message.size() when it has none.
std::size_t header_length(std::string_view message);
