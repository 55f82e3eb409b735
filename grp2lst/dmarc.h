// DMARC mitigation for the mail that grp2lst sends: a poster's domain that
// publishes a DMARC policy of reject or quarantine makes the list's copies of
// the poster's article fail at the mailbox providers that check it, since
// the mail comes from this host. As list managers do, the From field is
// then rewritten to the gateway's own address, with "NAME via LIST" as its
// display name, and the poster goes into Reply-To ("DMARC", "DMARCFrom").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

constexpr std::string_view kDmarcKeyNames[] = {"DMARC", "DMARCFrom"};

struct DmarcSettings {
  enum class Mode { kOff, kAlways, kPolicy };
  Mode mode = Mode::kOff;
  std::string from_address;  // the gateway's address that a rewritten From gets
};

// Reads the "DMARC" (Always or Policy) and "DMARCFrom" (a mail address)
// entries into `settings`; false, reading nothing, for any other key.
// `mismatch()` says why the settings cannot be used once all are read.
class DmarcSettingsReader {
 public:
  DmarcSettingsReader(DmarcSettings& settings, ConfigRefusals& refusals, ConfigObserver* observer)
      : settings_(settings), refusals_(refusals), observer_(observer) {}
  bool read(const ConfigEntry& entry);
  // Empty when the settings go together: DMARC needs DMARCFrom.
  std::string mismatch() const;

 private:
  DmarcSettings& settings_;
  ConfigRefusals& refusals_;
  ConfigObserver* observer_;
  const ConfigEntry* mode_entry_ = nullptr;
  const ConfigEntry* from_entry_ = nullptr;
};

// What a domain's DMARC record asks of mail that fails it.
enum class DmarcPolicy { kNone, kQuarantine, kReject };

// The policy of the TXT record `record`, where it is a DMARC record
// ("v=DMARC1; p=..."): its "sp" where `for_subdomain` and it has one, else
// its "p"; nothing for a record that is not one.
std::optional<DmarcPolicy> parse_dmarc_record(std::string_view record, bool for_subdomain);

// What a look-up found of a domain's policy.
struct DmarcLookup {
  enum class Kind { kFound, kNone, kFailed };
  Kind kind = Kind::kNone;
  DmarcPolicy policy = DmarcPolicy::kNone;
  std::string failure;  // kFailed: why
};

// The policy for mail from `domain`: its own record, or where it has none
// that of its parent of two labels (the organisational domain, as near as
// can be told without the list of public suffixes).
DmarcLookup look_up_dmarc_policy(std::string_view domain);

// A From field's parts: the display name (a comment's text for a bare
// address), unquoted and unfolded, and the address.
struct FromParts {
  std::string display_name;
  std::string address;
};
// Nothing where the value holds no address.
std::optional<FromParts> parse_from(std::string_view value);

// The From field (with its name and line end `line_end`) of the rewritten
// header: `poster`'s name "via" `list_name`, at `gateway_address`.
std::string rewritten_from(const FromParts& poster, std::string_view list_name,
                           std::string_view gateway_address, std::string_view line_end);

// Holds back the From field of an article, while DMARC mitigation is on,
// until the end of the header tells whether it is rewritten.
class FromHolder {
 public:
  // The most bytes of a From field that is held; a longer one is written as
  // it is.
  static constexpr std::size_t kLimit = 4096;

  // Takes a header line: true when it is the From field's (the first one's)
  // and is held; `begins_from` tells whether it begins a From field,
  // `continues` whether it continues the line before. What a held field
  // that outgrows the limit held so far is given to `write`.
  bool take(std::string_view line, bool begins_from, bool continues,
            const std::function<void(std::string_view)>& write);
  // Notes a Reply-To field.
  void reply_to_seen() { reply_to_seen_ = true; }

  // Once the header has ended: writes the From field as it was, or, where
  // `rewrite` says so, rewritten with the poster in Reply-To (unless the
  // article has a Reply-To of its own). Gives what the journal says.
  std::string finish(const DmarcSettings& settings, std::string_view list_name, bool routed,
                     const std::function<void(std::string_view)>& write);

 private:
  std::string field_;       // the held From field, its lines as they came
  bool holding_ = false;    // the last line taken was the held field's
  bool seen_ = false;       // a From field has begun
  bool too_long_ = false;   // it outgrew kLimit and was written as it is
  bool reply_to_seen_ = false;
};
