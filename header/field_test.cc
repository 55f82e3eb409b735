/*
 * Checks field_start on whole lines, then match_header_name with the field that field_start finds
 * in the same line. Each test walks a table of cases and traces the input, so a failure names the
 * line it came from.
 */
#include "header/field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Field, NamesAndTheirColon) {
  struct Case {
    std::string line;
    std::string name;  // empty: no field
    std::size_t value_start;
  };
  // The case with a zero byte needs the s suffix; without it the string would end at that byte.
  const Case cases[] = {
      {"To: a\n", "To", 3},         {"to:a\n", "to", 3},           {"To :a\n", "To", 4},
      {"To \t : a\n", "To", 6},     {"X-Any.Name_1!: v\n", "X-Any.Name_1!", 14},
      {"To:", "To", 3},             {" To: a\n", "", 0},           {"To\n", "", 0},
      {"To x: a\n", "", 0},         {"T\xE9: a\n", "", 0},         {"To\0: a\n"s, "", 0},
      {": a\n", "", 0},             {"From someone Tue\n", "", 0}, {"\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<FieldStart> field = field_start(c.line);
    EXPECT_EQ(field.has_value(), !c.name.empty());
    // A line without a field has nothing more to compare, and an empty optional must not be read
    // through.
    if (!field) continue;
    EXPECT_EQ(field->name, c.name);
    EXPECT_EQ(field->value_start, c.value_start);
  }
}

TEST(Field, HeaderNamesWithAndWithoutColon) {
  struct Case {
    std::string line;
    std::string header_name;
    std::optional<std::size_t> match;
  };
  // An empty {} means no match. "Fromage" fails because its byte 4 is no white space, "From : a"
  // because field_start finds a field in it.
  const Case cases[] = {
      {"List-Id: <g.x>\n", "List-Id:", 8},   {"LIST-ID : <g.x>\n", "list-id:", 9},
      {"List-Ids: x\n", "List-Id:", {}},     {"List-Id x\n", "List-Id:", {}},
      {"From someone\n", "From", 4},         {"From\tsomeone\n", "From", 4},
      {"From: a\n", "From", {}},             {"From : a\n", "From", {}},
      {"from someone\n", "From", {}},        {"Fromage\n", "From", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + c.header_name);
    EXPECT_EQ(match_header_name(c.line, field_start(c.line), c.header_name), c.match);
  }
}

}  // namespace
