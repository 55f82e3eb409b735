/*
 * Decides whether a poster's From field goes out as it came or with the gateway's address in it,
 * and writes the result. The settings reader takes the mode and that address from the
 * configuration. FromHolder keeps back the first From field while the header passes through
 * take(); finish() then parses it, in Policy mode asks DNS for the policy of the poster's domain,
 * and writes the field or its replacement. The remark that finish() returns says what was done and
 * why.
 */
#include "grp2lst/dmarc.h"

#include <vector>

#include "header/syntax.h"
#include "platform/platform.h"
#include "platform/resolver.h"
#include "text/text.h"

namespace {

// An unknown word gives no policy, which parse_dmarc_record() treats as if the tag were absent.
std::optional<DmarcPolicy> policy_named(std::string_view value) {
  if (equals_ignoring_ascii_case(value, "none")) return DmarcPolicy::kNone;
  if (equals_ignoring_ascii_case(value, "quarantine")) return DmarcPolicy::kQuarantine;
  if (equals_ignoring_ascii_case(value, "reject")) return DmarcPolicy::kReject;
  return std::nullopt;
}

const char* policy_word(DmarcPolicy policy) {
  switch (policy) {
    case DmarcPolicy::kReject:
      return "reject";
    case DmarcPolicy::kQuarantine:
      return "quarantine";
    case DmarcPolicy::kNone:
      break;
  }
  return "none";
}

// The policy that the first DMARC record among `name`'s TXT records gives.
DmarcLookup look_up_record(const std::string& name, bool for_subdomain) {
  std::vector<std::string> records;
  DmarcLookup found;
  switch (platform::look_up_txt(name, records, found.failure)) {
    case platform::TxtLookup::kFailed:
      found.kind = DmarcLookup::Kind::kFailed;
      return found;
    case platform::TxtLookup::kNone:
      return found;
    case platform::TxtLookup::kFound:
      break;
  }
  for (const std::string& record : records) {
    // A domain's TXT records can serve other purposes, so one that gives no policy is passed over
    // and the next is tried.
    if (std::optional<DmarcPolicy> policy = parse_dmarc_record(record, for_subdomain)) {
      found.kind = DmarcLookup::Kind::kFound;
      found.policy = *policy;
      return found;
    }
  }
  return found;
}

// `value` unfolded: its line ends dropped, and any other control byte a blank.
std::string unfolded(std::string_view value) {
  std::string text;
  for (char byte : value) {
    if (byte == '\r' || byte == '\n') continue;
    // The cast matters where char is signed: without it bytes from 0x80 on would compare as
    // negative and UTF-8 names would turn into blanks.
    text += static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f ? ' ' : byte;
  }
  return text;
}

// Text that is not in quotes from end to end comes back as it is. Inside the quotes a backslash
// gives way to the byte after it, so "A \"B\"" becomes A "B"; a backslash with nothing after it is
// kept.
std::string unquoted(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string plain;
  text = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

}  // namespace

// Returns whether the key is one of this reader's, not whether its value was good: a refused value
// also gives true and leaves the setting as it was. The cases are positions in kDmarcKeyNames, so
// the two must be changed together.
bool DmarcSettingsReader::read(const ConfigEntry& entry) {
  switch (find_key(kDmarcKeyNames, entry.key)) {
    case 0:
      if (equals_ignoring_ascii_case(entry.value, "Always")) {
        settings_.mode = DmarcSettings::Mode::kAlways;
      } else if (equals_ignoring_ascii_case(entry.value, "Policy")) {
        settings_.mode = DmarcSettings::Mode::kPolicy;
      } else if (equals_ignoring_ascii_case(entry.value, "Off")) {
        settings_.mode = DmarcSettings::Mode::kOff;
      } else {
        refusals_.refuse(entry, single_quoted(entry.value) + " is none of Always, Policy and Off");
        return true;
      }
      tell_setting(entry, mode_entry_, observer_);
      return true;
    case 1:
      if (!is_mail_address(entry.value)) {
        refusals_.refuse(entry, single_quoted(entry.value) +
                                    " is not a mail address (local-part@domain, unquoted)");
        return true;
      }
      settings_.from_address = entry.value;
      tell_setting(entry, from_entry_, observer_);
      return true;
    default:
      return false;
  }
}

// To be asked once the entries have all been read, since the two keys may come in either order. An
// empty string means that the settings agree.
std::string DmarcSettingsReader::mismatch() const {
  if (settings_.mode != DmarcSettings::Mode::kOff && settings_.from_address.empty()) {
    return "'DMARC' needs 'DMARCFrom', the gateway's address that a rewritten From gets";
  }
  return {};
}

// Gives nothing unless the record begins with its version tag and names a known policy. From
// "v=DMARC1; p=none; sp=reject" a subdomain gets kReject and the domain itself kNone. Tag names
// must match in case, policy words need not, and of a repeated tag the last one counts.
std::optional<DmarcPolicy> parse_dmarc_record(std::string_view record, bool for_subdomain) {
  std::optional<DmarcPolicy> policy;
  std::optional<DmarcPolicy> subdomain_policy;
  bool first = true;
  while (!record.empty()) {
    std::size_t end = record.find(';');
    std::string_view tag = trimmed(record.substr(0, end));
    record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
    std::size_t equals = tag.find('=');
    std::string_view name = trimmed(tag.substr(0, equals));
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : trimmed(tag.substr(equals + 1));
    if (first) {
      // The version tag comes first, exactly so.
      if (name != "v" || value != "DMARC1") return std::nullopt;
      first = false;
    } else if (name == "p") {
      policy = policy_named(value);
    } else if (name == "sp") {
      subdomain_policy = policy_named(value);
    }
  }
  // A missing or unknown "sp" leaves a subdomain with the policy of "p".
  if (for_subdomain && subdomain_policy) return subdomain_policy;
  return policy;
}

// Asks for the domain itself, then for its last two labels: for "a.mail.example.org" that is
// "_dmarc.a.mail.example.org", then "_dmarc.example.org" read as for a subdomain.
DmarcLookup look_up_dmarc_policy(std::string_view domain) {
  std::string name(domain);
  for (char& byte : name) byte = lower_ascii(byte);
  DmarcLookup own = look_up_record("_dmarc." + name, false);
  // Only a plain absence leads on to the parent. A failure is returned as such, so that finish()
  // can tell "not known" from "none published".
  if (own.kind != DmarcLookup::Kind::kNone) return own;
  std::size_t last_dot = name.rfind('.');
  // With the only dot at 0, last_dot - 1 would wrap round and search the whole name again. A name
  // of two labels has no second dot and so no parent to ask.
  std::size_t parent_dot = last_dot == std::string::npos || last_dot == 0
                               ? std::string::npos
                               : name.rfind('.', last_dot - 1);
  if (parent_dot == std::string::npos) return own;
  return look_up_record("_dmarc." + name.substr(parent_dot + 1), true);
}

std::optional<FromParts> parse_from(std::string_view folded) {
  std::string value_text = unfolded(folded);
  std::string_view value = trimmed(value_text);
  FromParts parts;
  // The last "<" is taken, so one inside a quoted name before the address does no harm.
  std::size_t open = value.rfind('<');
  if (open != std::string_view::npos) {
    std::size_t close = value.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    parts.address = trimmed(value.substr(open + 1, close - open - 1));
    parts.display_name = unquoted(trimmed(value.substr(0, open)));
  } else {
    std::size_t comment = value.find('(');
    parts.address = trimmed(value.substr(0, comment));
    if (comment != std::string_view::npos) {
      // Searching from the end keeps a nested comment whole: "(Jo (home))" gives "Jo (home)". An
      // unclosed comment only costs the name.
      std::size_t close = value.rfind(')');
      if (close != std::string_view::npos && close > comment) {
        parts.display_name = trimmed(value.substr(comment + 1, close - comment - 1));
      }
    }
  }
  if (!is_mail_address(parts.address)) return std::nullopt;
  return parts;
}

// For a poster named Jo and a list named Talk the phrase is "Jo via Talk", in front of the
// gateway's address. `poster` must come from parse_from(): without a name the address stands in
// for it, and replace() would throw if that had no "@".
std::string rewritten_from(const FromParts& poster, std::string_view list_name,
                           std::string_view gateway_address, std::string_view line_end) {
  std::string name = poster.display_name;
  if (name.empty()) {
    name = poster.address;
    name.replace(name.rfind('@'), 1, " at ");
  }
  std::string phrase = name + " via " + std::string(list_name);
  std::string field = "From: ";
  // An encoded word is read only outside quotes.
  if (phrase.find("=?") != std::string::npos) {
    field += phrase;
  } else {
    field += '"';
    for (char byte : phrase) {
      // A bare quote would end the quoted string early, and a bare backslash would swallow the
      // byte after it.
      if (byte == '"' || byte == '\\') field += '\\';
      field += byte;
    }
    field += '"';
  }
  field += " <";
  field += gateway_address;
  field += '>';
  field += line_end;
  return field;
}

// True means that the line is held here and the caller must not write it; false leaves it to the
// caller. `continues` marks a line that belongs to the field before it, which shares that field's
// fate. Only the first From is held; a later one passes through.
bool FromHolder::take(std::string_view line, bool begins_from, bool continues,
                      const std::function<void(std::string_view)>& write) {
  if (!continues) {
    holding_ = begins_from && !seen_;
    if (begins_from) seen_ = true;
  }
  if (!holding_) return false;
  // What was held is written first and the current line is then left to the caller, so the order
  // stays. The field's further lines find holding_ false and pass as well.
  if (field_.size() + line.size() > kLimit) {
    // Too long to be a poster's name and address: it goes as it is.
    write(field_);
    field_.clear();
    holding_ = false;
    too_long_ = true;
    return false;
  }
  field_ += line;
  return true;
}

// To be called once the header's fields have gone through take(), as only then is the held field
// complete. The field is written here whatever the decision. `routed` false means that it goes out
// unchanged, with no lookup and no remark.
std::string FromHolder::finish(const DmarcSettings& settings, std::string_view list_name,
                               bool routed, const std::function<void(std::string_view)>& write) {
  if (field_.empty()) {
    if (!routed) return {};
    return too_long_ ? "From not rewritten: longer than " + std::to_string(kLimit) + " bytes"
                     : std::string();
  }
  std::string_view line_end = field_.ends_with("\r\n") ? "\r\n" : "\n";
  // A field cut off at the message's end gets a line end, since other lines may follow it. This
  // must come before `value` is taken: appending can move the string's bytes and leave a view of
  // them dangling.
  if (!field_.ends_with('\n')) field_ += line_end;
  std::string_view value = std::string_view(field_).substr(field_.find(':') + 1);
  std::optional<FromParts> poster = routed ? parse_from(value) : std::nullopt;
  std::string remark;
  bool rewrite = false;
  if (!routed) {
  } else if (!poster) {
    remark = "From not rewritten: no address in it";
  } else if (settings.mode == DmarcSettings::Mode::kAlways) {
    rewrite = true;
    remark = "From rewritten (DMARC Always)";
  } else {
    std::string domain = poster->address.substr(poster->address.rfind('@') + 1);
    for (char& byte : domain) byte = lower_ascii(byte);
    DmarcLookup lookup = look_up_dmarc_policy(domain);
    switch (lookup.kind) {
      case DmarcLookup::Kind::kFailed:
        // Rewritten where it is not known: a needless rewrite loses nothing,
        // while a copy that the providers bounce may cost a member the list.
        rewrite = true;
        remark = "From rewritten: the DMARC policy of " + domain + " is not known (" +
                 lookup.failure + ")";
        break;
      case DmarcLookup::Kind::kNone:
        remark = "From kept: " + domain + " publishes no DMARC policy";
        break;
      case DmarcLookup::Kind::kFound:
        // Quarantine and reject both lead to a rewrite; a published policy of none keeps the
        // field.
        rewrite = lookup.policy != DmarcPolicy::kNone;
        remark = std::string(rewrite ? "From rewritten: " : "From kept: ") + domain +
                 " publishes a DMARC policy of " + policy_word(lookup.policy);
        break;
    }
  }
  if (!rewrite) {
    write(field_);
    return remark;
  }
  // `poster` is set here, because `rewrite` becomes true only in branches that follow the check
  // for it.
  write(rewritten_from(*poster, list_name, settings.from_address, line_end));
  // The new From no longer carries the poster's address for replies, so the old value goes out as
  // Reply-To, unless the article has one of its own. `value` still holds its leading blank, folds
  // and line end, so the two writes make a whole field.
  if (!reply_to_seen_) {
    write("Reply-To:");
    write(value);
  }
  return remark;
}
