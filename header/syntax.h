// The syntax of what a route names and what a Newsgroups field lists:
// newsgroup names as RFC 5536 writes them, mail addresses as RFC 5321 does
// (without quoting), and a Newsgroups field's list of names.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// A newsgroup name: components of letters, digits, "+", "-" and "_", joined
// by single dots ("local.gardening"; not "local..gardening", ".local").
bool is_newsgroup_name(std::string_view name);

// Whether `name` is "control" or below it: a news server carries out what an
// article there asks (a cancel, a new group).
bool is_control_group(std::string_view name);

// A mail address local-part@domain: the local part atoms of RFC 5322's atext
// joined by single dots, the domain labels of letters, digits and "-" (none
// at a label's ends) joined by single dots. Neither quoted local parts nor
// address literals.
bool is_mail_address(std::string_view address);

// Reads the body of a Newsgroups field given piece by piece (the value of its
// first line after the colon, then each continuation line): names separated
// by commas, with white space around them. Calls `found(name)` for each name
// of a well-formed entry, as soon as it has ended; an entry that holds white
// space inside it, or is longer than kLongestName, is skipped. Holds no memory
// from the heap.
class NewsgroupsReader {
 public:
  // The longest name that is read whole; routes name none longer.
  static constexpr std::size_t kLongestName = 127;

  template <typename Found>
  void read(std::string_view bytes, Found&& found) {
    for (char byte : bytes) {
      if (byte == ',') {
        end_entry(found);
      } else if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
        if (length_ > 0) name_ended_ = true;
      } else if (name_ended_ || length_ == name_.size()) {
        broken_ = true;
      } else {
        name_[length_++] = byte;
      }
    }
  }

  // The field has ended: its last entry is given.
  template <typename Found>
  void finish(Found&& found) {
    end_entry(found);
  }

 private:
  template <typename Found>
  void end_entry(Found& found) {
    if (length_ > 0 && !broken_) found(std::string_view(name_.data(), length_));
    length_ = 0;
    name_ended_ = false;
    broken_ = false;
  }

  std::array<char, kLongestName> name_{};
  std::size_t length_ = 0;
  bool name_ended_ = false;  // white space came after the name's bytes
  bool broken_ = false;      // the entry is no single name of at most kLongestName bytes
};

// A msg-id as RFC 5536 writes it: "<" id-left "@" id-right ">", id-left a
// dot-atom, id-right a dot-atom or "[" printable bytes but "[]\" "]", at
// most 250 bytes in all.
bool is_msg_id(std::string_view text);

// The last msg-id among the "<...>" of `text` (an In-Reply-To value, which
// may also hold comments and phrases); empty when there is none.
std::string_view last_msg_id(std::string_view text);
