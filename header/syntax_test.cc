/*
 * Checks the syntax tests with tables of good and bad names, addresses and msg-ids, and
 * NewsgroupsReader with fields cut into pieces. The refused cases mostly break one rule each, such
 * as a dot at an end, an empty part or a byte outside the set.
 */
#include "header/syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Syntax, NewsgroupNames) {
  // A hex escape runs on through every hex digit that follows, so the character after \xE9 has to
  // be something else, here "n".
  const std::pair<std::string, bool> cases[] = {
      {"local.gardening", true},   {"alt.binaries.a_b+c-d", true}, {"Local.Gardening", true},
      {"control", true},           {"x", true},                    {"1.2", true},
      {"", false},                 {"Local..Gardening", false},    {".local", false},
      {"local.", false},           {".local/x", false},            {"local/x", false},
      {"local gardening", false},  {"local,misc", false},          {"local.g\xE9n", false},
      {"local.g*", false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_newsgroup_name(name), valid) << name;
  }
}

TEST(Syntax, ControlGroups) {
  EXPECT_TRUE(is_control_group("control"));
  EXPECT_TRUE(is_control_group("control.cancel"));
  // Beginning with the word is not enough: the name must end there or go on with a dot.
  EXPECT_FALSE(is_control_group("controlled"));
  EXPECT_FALSE(is_control_group("local.control"));
}

TEST(Syntax, MailAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"gardening@lists.example.org", true},
      {"a@x", true},
      {"first.last+tag@sub-1.example.org", true},
      {"!#$%&'*+-/=?^_`{|}~@x", true},
      {"a|cmd@x.example", true},
      {"", false},
      {"nobody", false},
      {"@x", false},
      {"a@", false},
      {"a@@x", false},
      {"a@x|cmd", false},
      {"a@x;rm", false},
      {"a b@x", false},
      {"\"a b\"@x", false},
      {".a@x", false},
      {"a.@x", false},
      {"a..b@x", false},
      {"a@x..org", false},
      {"a@-x.org", false},
      {"a@x-.org", false},
      {"a@[127.0.0.1]", false},
      {"a@x.org.", false},
      {"\xE9@x", false},
  };
  for (const auto& [address, valid] : cases) {
    EXPECT_EQ(is_mail_address(address), valid) << address;
  }
}

TEST(Syntax, MsgIds) {
  // The two long ids lie on either side of the limit of 250 bytes: 240 letters with "<",
  // "@example" and ">" make exactly 250, and 250 letters make 260. An address literal is accepted
  // here, though is_mail_address refuses it.
  const std::pair<std::string, bool> cases[] = {
      {"<20261224.GA1@example.net>", true},
      {"<a.b+c@[127.0.0.1]>", true},
      {"<x@y>", true},
      {"no-brackets@x", false},
      {"<no-at-sign>", false},
      {"<a b@x>", false},
      {"<a@b@c>", false},
      {"<.a@x>", false},
      {"<a@x.>", false},
      {"<a@[x]y]>", false},
      {"<>", false},
      {"<" + std::string(240, 'a') + "@example>", true},
      {"<" + std::string(250, 'a') + "@example>", false},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(is_msg_id(id), valid) << id;
  }
  EXPECT_EQ(last_msg_id("<a@x> (Ann's message of Monday) <b@y>"), "<b@y>");
  // The last "<...>" holds a space and is no msg-id, so the one found before it stays the result.
  EXPECT_EQ(last_msg_id("Ann's message <a@x> of Monday, <not one>"), "<a@x>");
  EXPECT_EQ(last_msg_id("no id at all"), "");
}

std::vector<std::string> read_newsgroups(const std::vector<std::string>& pieces) {
  std::vector<std::string> names;
  // The name is a view into the reader's own buffer, which the next entry overwrites, so it is
  // copied at once.
  auto found = [&](std::string_view name) { names.emplace_back(name); };
  NewsgroupsReader reader;
  // One reader takes all the pieces, so a name or a broken entry carries over from one piece to
  // the next.
  for (const std::string& piece : pieces) reader.read(piece, found);
  reader.finish(found);
  return names;
}

TEST(NewsgroupsReader, ReadsEachNameOfTheList) {
  using Names = std::vector<std::string>;
  // Two lines without a comma between them form one entry with white space inside, so " a.b" and "
  // c.d" give no name. A name of 127 bytes just fits, while one of 128 is skipped whole rather
  // than cut, and the entry after it is read as usual.
  const std::pair<std::vector<std::string>, Names> cases[] = {
      {{" a.b\n"}, {"a.b"}},
      {{" a.b,c.d\r\n"}, {"a.b", "c.d"}},
      {{"  a.b , \tc.d  \n"}, {"a.b", "c.d"}},
      {{" a.b,\n", " c.d\n"}, {"a.b", "c.d"}},
      {{" a.", "b,c", ".d\n"}, {"a.b", "c.d"}},
      {{" ,,a.b,,\n"}, {"a.b"}},
      {{" a.b c.d,e.f\n"}, {"e.f"}},
      {{" a.b\n", " c.d\n"}, {}},
      {{" " + std::string(127, 'g') + "," + std::string(128, 'h') + ",i\n"},
       {std::string(127, 'g'), "i"}},
      {{"\n"}, {}},
  };
  for (const auto& [pieces, names] : cases) {
    EXPECT_EQ(read_newsgroups(pieces), names) << ::testing::PrintToString(pieces);
  }
}

}  // namespace
