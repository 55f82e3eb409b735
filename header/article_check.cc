#include "header/article_check.h"

#include <array>
#include <optional>

#include "header/field.h"
#include "header/syntax.h"
#include "text/text.h"

namespace {

struct Field {
  std::string_view name;
  std::string_view text;  // the field's lines, line ends included
  std::string value;      // unfolded, without white space at either end
};

// The value of a field's lines after `value_start`: line ends dropped, as
// unfolding does.
std::string unfolded(std::string_view text, std::size_t value_start) {
  std::string value;
  for (char byte : text.substr(value_start)) {
    if (byte != '\r' && byte != '\n') value += byte;
  }
  return std::string(trimmed(value));
}

// The header's fields; nothing, with `refusal` set, when a line is neither a
// field's first line nor a continuation.
std::optional<std::vector<Field>> read_fields(std::string_view header, std::string& refusal) {
  std::vector<Field> fields;
  std::size_t value_start = 0;
  std::size_t field_begin = 0;
  for (std::size_t start = 0; start < header.size();) {
    std::size_t end = header.find('\n', start);
    end = end == std::string_view::npos ? header.size() : end + 1;
    std::string_view line = header.substr(start, end - start);
    if (is_white_space(line.front()) && !fields.empty()) {
      fields.back().text = header.substr(field_begin, end - field_begin);
    } else if (std::optional<FieldStart> field = field_start(line)) {
      if (!fields.empty()) fields.back().value = unfolded(fields.back().text, value_start);
      fields.push_back({field->name, line, {}});
      value_start = field->value_start;
      field_begin = start;
    } else {
      std::string_view shown = trimmed(line.substr(0, 60));
      refusal = "a header line that begins no field: '" + std::string(shown) + "'";
      return std::nullopt;
    }
    start = end;
  }
  if (!fields.empty()) fields.back().value = unfolded(fields.back().text, value_start);
  return fields;
}

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kZoneNames[] = {"UT",  "GMT", "EST", "EDT", "CST",
                                           "CDT", "MST", "MDT", "PST", "PDT"};

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

bool all_digits(std::string_view text, std::size_t least, std::size_t most) {
  if (text.size() < least || text.size() > most) return false;
  for (char byte : text) {
    if (!is_digit(byte)) return false;
  }
  return true;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    if (equals_ignoring_ascii_case(word, name)) return true;
  }
  return false;
}

// Splits off the next word of `text`, separated by white space.
std::string_view next_word(std::string_view& text) {
  text = trimmed(text);
  std::size_t end = 0;
  while (end < text.size() && !is_white_space(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool is_time(std::string_view word) {
  // HH:MM or HH:MM:SS
  if (word.size() != 5 && word.size() != 8) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    bool colon = i % 3 == 2;
    if (colon ? word[i] != ':' : !is_digit(word[i])) return false;
  }
  return true;
}

bool is_zone(std::string_view word) {
  if (word.size() == 5 && (word[0] == '+' || word[0] == '-')) return all_digits(word.substr(1), 4, 4);
  if (word.size() == 1) return (word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z');
  return one_of(word, kZoneNames);
}

bool is_message_id(std::string_view value) {
  if (value.size() < 5 || value.front() != '<' || value.back() != '>') return false;
  std::string_view inside = value.substr(1, value.size() - 2);
  std::size_t at = inside.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == inside.size()) return false;
  for (char byte : inside) {
    auto code = static_cast<unsigned char>(byte);
    if (code <= 32 || code >= 127 || byte == '<' || byte == '>') return false;
  }
  return true;
}

// The fields that a mail server writes on delivery (Postfix's local
// delivery: the envelope's sender and recipients): they tell nothing of the
// article, and a news server reads Return-Path as a poster's.
constexpr std::string_view kDeliveryFields[] = {"Return-Path", "Delivered-To", "X-Original-To"};

bool is_delivery_field(std::string_view name) {
  for (std::string_view delivery : kDeliveryFields) {
    if (same_field_name(name, delivery)) return true;
  }
  return false;
}

// The longest header line that a news server takes, its line end not
// counted (RFC 5322's limit; INN refuses a longer one).
constexpr std::size_t kLongestHeaderLine = 998;

// Appends a field's lines to `out` as a server takes them and a reader reads
// them alike: a continuation line of blanks alone left out, since unfolded it
// adds only white space; a line longer than kLongestHeaderLine folded before
// blanks into lines that unfold to it, each piece holding more than blanks.
// A long line without such a blank stays as it is.
void append_field_lines(std::string& out, std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    start = end;
    std::string_view line_end = line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
    std::string_view content = line.substr(0, line.size() - line_end.size());
    bool continuation = is_white_space(content.empty() ? ' ' : content.front());
    if (continuation && trimmed(content).empty()) continue;
    // A cut lies after the first non-blank byte of the field's text (after
    // the colon on the field's first line).
    std::size_t first = continuation ? content.find_first_not_of(" \t") : content.find(':') + 1;
    first = content.find_first_not_of(" \t", first);
    while (content.size() > kLongestHeaderLine && first != std::string_view::npos) {
      std::size_t cut = content.find_last_of(" \t", kLongestHeaderLine);
      if (cut == std::string_view::npos || cut <= first) break;
      out.append(content.substr(0, cut)).append(line_end.empty() ? "\n" : line_end);
      content.remove_prefix(cut);
      first = content.find_first_not_of(" \t");
    }
    out.append(content).append(line_end);
  }
}

// The field's lines with its first line as a news server takes it (INN
// refuses any other): the name, its colon, one space and more than blanks.
// The blanks that a mail may have before the colon go, a space is put after
// a colon that has none, and the line break after a first line of blanks
// alone is undone; a reader unfolds all of these to the same value.
std::string in_server_form(const Field& field) {
  std::string_view text = field.text;
  std::string rest(text.substr(text.find(':') + 1));
  for (;;) {
    std::size_t end = rest.find('\n');
    if (end == std::string::npos || end + 1 == rest.size()) break;
    std::size_t break_start = end > 0 && rest[end - 1] == '\r' ? end - 1 : end;
    if (rest.find_first_not_of(" \t") < break_start) break;
    rest.erase(break_start, end + 1 - break_start);
  }
  if (!rest.starts_with(' ')) rest.insert(0, 1, ' ');
  return std::string(field.name) + ":" + rest;
}

}  // namespace

bool is_mailbox(std::string_view value) {
  value = trimmed(value);
  std::size_t open = value.rfind('<');
  if (open != std::string_view::npos) {
    if (value.back() != '>') return false;
    return is_mail_address(value.substr(open + 1, value.size() - open - 2));
  }
  // A bare address, with a comment after it: "ann@example.org (Ann)".
  std::size_t comment = value.find('(');
  if (comment != std::string_view::npos) {
    if (value.back() != ')') return false;
    value = trimmed(value.substr(0, comment));
  }
  return is_mail_address(value);
}

bool is_message_date(std::string_view value) {
  std::string_view rest = trimmed(value);
  std::size_t comma = rest.find(',');
  if (comma != std::string_view::npos) {
    if (!one_of(trimmed(rest.substr(0, comma)), kDays)) return false;
    rest.remove_prefix(comma + 1);
  }
  if (!all_digits(next_word(rest), 1, 2)) return false;
  if (!one_of(next_word(rest), kMonths)) return false;
  if (!all_digits(next_word(rest), 2, 4)) return false;
  if (!is_time(next_word(rest))) return false;
  if (!is_zone(next_word(rest))) return false;
  rest = trimmed(rest);
  return rest.empty() || (rest.front() == '(' && rest.back() == ')');
}

std::size_t header_length(std::string_view message) {
  for (std::size_t start = 0; start < message.size();) {
    std::string_view rest = message.substr(start);
    if (rest.starts_with("\n") || rest.starts_with("\r\n")) return start;
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return message.size();
}

namespace {

// The fields that a server takes once, by name.
enum Once { kFrom, kSubject, kDate, kNewsgroups, kMessageId, kSender, kReplyTo, kCount };
constexpr std::array<std::string_view, kCount> kOnce = {
    "From", "Subject", "Date", "Newsgroups", "Message-ID", "Sender", "Reply-To"};
using FirstFields = std::array<const Field*, kCount>;

// The first of each of them; false, with `refusal` set, where one that a
// server refuses twice comes twice.
bool find_first_fields(const std::vector<Field>& fields, FirstFields& first, std::string& refusal) {
  for (const Field& field : fields) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!same_field_name(field.name, kOnce[i])) continue;
      if (first[i] != nullptr && i < kSender) {
        refusal = "two " + std::string(kOnce[i]) + " fields";
        return false;
      }
      if (first[i] == nullptr) first[i] = &field;
    }
  }
  return true;
}

// The groups of the Newsgroups field and the Message-ID into `check`; false,
// with its refusal set, where either is not what a server takes.
bool read_routing_fields(const FirstFields& first, ArticleCheck& check) {
  if (first[kNewsgroups] == nullptr) {
    check.refusal = "no Newsgroups field: no route of lst2grp matched the message";
    return false;
  }
  std::string_view groups = first[kNewsgroups]->value;
  for (std::size_t start = 0; start <= groups.size();) {
    std::size_t comma = groups.find(',', start);
    if (comma == std::string_view::npos) comma = groups.size();
    std::string_view name = trimmed(groups.substr(start, comma - start));
    if (!is_newsgroup_name(name)) {
      check.refusal = "the Newsgroups field '" + std::string(groups) + "' is not a list of newsgroup names";
      return false;
    }
    check.newsgroups.emplace_back(name);
    start = comma + 1;
  }

  if (first[kMessageId] != nullptr) {
    if (!is_message_id(first[kMessageId]->value)) {
      check.refusal = "the Message-ID '" + first[kMessageId]->value + "' is not <local@domain>";
      return false;
    }
    check.message_id = first[kMessageId]->value;
  }
  return true;
}

// The From, Subject and Date fields that the header lacks, as lines ended
// by `line_end` in `added`; false, with `refusal` set, where a From or Date
// is there and is not one, or no From can be made.
bool mend_fields(const FirstFields& first, const ArticleMends& mends, std::string_view line_end,
                 std::string& added, std::string& refusal) {
  auto add = [&](std::string_view name, std::string_view value) {
    added.append(name).append(": ").append(value).append(line_end);
  };

  if (first[kFrom] != nullptr) {
    if (!is_mailbox(first[kFrom]->value)) {
      refusal = "the From field '" + first[kFrom]->value + "' holds no mail address";
      return false;
    }
  } else if (first[kSender] != nullptr && is_mailbox(first[kSender]->value)) {
    add("From", first[kSender]->value);
  } else if (first[kReplyTo] != nullptr && is_mailbox(first[kReplyTo]->value)) {
    add("From", first[kReplyTo]->value);
  } else if (is_mail_address(mends.envelope_sender)) {
    add("From", mends.envelope_sender);
  } else {
    refusal = "no From field, and no Sender, Reply-To or envelope sender that holds an address";
    return false;
  }

  const Field* subject = first[kSubject];
  if (subject == nullptr || subject->value.empty()) {
    add("Subject", "(no subject)");
  }

  if (first[kDate] == nullptr) {
    add("Date", mends.date_now);
  } else if (!is_message_date(first[kDate]->value)) {
    refusal = "the Date field '" + first[kDate]->value + "' is not a date";
    return false;
  }
  return true;
}

}  // namespace

ArticleCheck check_article_header(std::string_view header, const ArticleMends& mends) {
  ArticleCheck check;
  std::optional<std::vector<Field>> fields = read_fields(header, check.refusal);
  if (!fields) return check;
  FirstFields first{};
  if (!find_first_fields(*fields, first, check.refusal)) return check;
  if (!read_routing_fields(first, check)) return check;

  std::size_t first_end = header.find('\n');
  check.crlf_line_ends =
      first_end != std::string_view::npos && first_end > 0 && header[first_end - 1] == '\r';
  std::string_view line_end = check.crlf_line_ends ? "\r\n" : "\n";
  std::string added;
  if (!mend_fields(first, mends, line_end, added, check.refusal)) return check;

  // A field without a value shows a reader nothing, and a server refuses it.
  for (const Field& field : *fields) {
    if (field.value.empty() || is_delivery_field(field.name)) continue;
    append_field_lines(check.header, in_server_form(field));
  }
  // A last line without its line end gets one before the mended fields.
  if (!added.empty() && !check.header.empty() && check.header.back() != '\n') {
    check.header.append(line_end);
  }
  check.header.append(added);
  check.acceptable = true;
  return check;
}
