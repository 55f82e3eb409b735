/*
 * Tests names, addresses and msg-ids by cutting them into parts and looking at each part byte by
 * byte. is_dotted walks the parts between dots and is_run_of judges one part, so the syntaxes
 * differ mainly in the byte test they pass in. The byte tests accept ASCII only.
 */
#include "header/syntax.h"

namespace {

constexpr bool is_letter_or_digit(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

constexpr bool is_newsgroup_byte(char byte) {
  return is_letter_or_digit(byte) || byte == '+' || byte == '-' || byte == '_';
}

// RFC 5322's atext.
constexpr bool is_atom_byte(char byte) {
  // The string_view leaves out the literal's closing zero byte, so a zero byte is not taken for an
  // atom byte.
  return is_letter_or_digit(byte) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(byte) !=
                                         std::string_view::npos;
}

// Whether `text` is parts that each satisfy `is_part`, joined by single dots.
template <typename IsPart>
bool is_dotted(std::string_view text, IsPart is_part) {
  // Empty text, a dot at either end and two dots together all give is_part an empty part: "a..b"
  // stops at the part between its dots. The rule against them therefore rests on is_part refusing
  // empty text, as is_run_of does.
  for (;;) {
    std::size_t dot = text.find('.');
    if (!is_part(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

template <typename IsByte>
bool is_run_of(std::string_view part, IsByte is_byte) {
  if (part.empty()) return false;
  for (char byte : part) {
    if (!is_byte(byte)) return false;
  }
  return true;
}

bool is_domain_label(std::string_view label) {
  // is_run_of must come first: it refuses an empty label, on which front() and back() would be
  // undefined.
  return is_run_of(label, [](char byte) { return is_letter_or_digit(byte) || byte == '-'; }) &&
         label.front() != '-' && label.back() != '-';
}

}  // namespace

bool is_newsgroup_name(std::string_view name) {
  return is_dotted(name, [](std::string_view part) { return is_run_of(part, is_newsgroup_byte); });
}

bool is_control_group(std::string_view name) {
  return name == "control" || name.starts_with("control.");
}

bool is_mail_address(std::string_view address) {
  // With two "@" the first stays in the local part, where it is no atom byte, so "a@@x" is
  // refused.
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  return is_dotted(address.substr(0, at),
                   [](std::string_view part) { return is_run_of(part, is_atom_byte); }) &&
         is_dotted(address.substr(at + 1), is_domain_label);
}

bool is_msg_id(std::string_view text) {
  // The shortest msg-id, "<x@y>", has 5 bytes. The size test also guards front() and back()
  // against empty text.
  if (text.size() < 5 || text.size() > 250 || text.front() != '<' || text.back() != '>') {
    return false;
  }
  std::string_view core = text.substr(1, text.size() - 2);
  std::size_t at = core.find('@');
  if (at == std::string_view::npos) return false;
  auto is_atom = [](std::string_view part) { return is_run_of(part, is_atom_byte); };
  std::string_view right = core.substr(at + 1);
  if (!is_dotted(core.substr(0, at), is_atom)) return false;
  // "[]" gets this far and leaves an empty run, which is_run_of refuses.
  if (right.size() >= 2 && right.front() == '[' && right.back() == ']') {
    return is_run_of(right.substr(1, right.size() - 2), [](char byte) {
      auto code = static_cast<unsigned char>(byte);
      return code >= 33 && code <= 126 && byte != '[' && byte != ']' && byte != '\\';
    });
  }
  return is_dotted(right, is_atom);
}

std::string_view last_msg_id(std::string_view text) {
  std::string_view found;
  // The search goes on right after each "<" and not after its ">", so in "<x <a@x>" the first
  // candidate fails and "<a@x>" is still found.
  for (std::size_t open = text.find('<'); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    std::size_t close = text.find('>', open);
    // With no ">" after this "<" there is none after a later one either.
    if (close == std::string_view::npos) break;
    std::string_view candidate = text.substr(open, close - open + 1);
    if (is_msg_id(candidate)) found = candidate;
  }
  return found;
}
