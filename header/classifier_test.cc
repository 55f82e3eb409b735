#include "header/classifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::string_literals;

constexpr HeaderName kTable[] = {
    {"From", 1}, {"Received:", 2}, {"To:", 3}, {"Precedence:", 4}, {"Cc:", 5}, {"Subject:", 6},
};

struct Step {
  std::string line;
  int code;
  std::size_t value_start;
};

// Each case is a run of lines through one classifier, so the class carried
// over to continuation lines is part of what is checked.
TEST(HeaderClassifier, ClassifiesLinesInOrder) {
  const std::vector<std::vector<Step>> runs = {
      // The envelope row has no colon: it takes only the line that begins
      // with "From" and white space, byte for byte, and begins no field.
      {{"From someone Mon Jan  1\n", 1, 4}, {"From: a@b\n", 0, 0}, {"From : a@b\n", 0, 0},
       {"from someone\n", 0, 0}, {"From\tx\n", 1, 4}},
      // A field in any case, with blanks before its colon, with or without
      // white space after it.
      {{"Subject:Hello\n", 6, 8}, {"subject: hello\n", 6, 8}, {"SUBJECT : hi\n", 6, 9},
       {"To\t:x\n", 3, 4}, {"tO: x\n", 3, 3}},
      // A name is printable ASCII up to the colon: anything else begins no
      // field.
      {{"X-To: y\n", 0, 0}, {"To x: y\n", 0, 0}, {"To\0: x\n"s, 0, 0}, {"To:\0x\n"s, 3, 3},
       {"To\xE9: x\n", 0, 0}, {"To\n", 0, 0}},
      // A line without its line end is a piece of a longer one, which the
      // next piece continues.
      {{"Cc:\r\n", 5, 3}, {"To:", 3, 3}, {"To:\tx\n", 3, 0}, {"To:\tx\n", 3, 3}},
      {{"To: a", 3, 3}, {"Subject: b", 3, 0}, {"\n", 3, 0}, {"Subject: c\n", 6, 8}},
      {{" leading space\n", 0, 0}, {"Received: by x\n", 2, 9}, {"\tcontinued\n", 2, 0},
       {" more\n", 2, 0}, {"X-Other: y\n", 0, 0}, {" after class 0\n", 0, 0}},
      {{"Cc: a\n", 5, 3}, {"\n", 5, 0}, {"\r\n", 5, 0}, {"body\n", 0, 0}},
      {{"To: list\n", 3, 3}, {"\xE9t\xE9\n", 0, 0}, {" x\n", 0, 0}},
      {{"To: list\n", 3, 3}, {"\0To: x\n"s, 0, 0}, {"\v\n", 0, 0}},
      {{"Precedence: bulk\n", 4, 11}, {"\f\n", 4, 0}},
  };
  for (const auto& run : runs) {
    HeaderClassifier classifier(kTable);
    for (const Step& step : run) {
      SCOPED_TRACE(step.line);
      LineClass result = classifier.classify_line(step.line);
      EXPECT_EQ(result.code, step.code);
      EXPECT_EQ(result.value_start, step.value_start);
      if (!step.line.empty() && step.line[0] != ' ' && step.line[0] != '\t' &&
          step.line[0] != '\n' && step.line[0] != '\r' && step.line[0] != '\v' &&
          step.line[0] != '\f') {
        EXPECT_EQ(classifier.current_class(), step.code);
      }
    }
  }
}

TEST(HeaderClassifier, FirstMatchingRowDecides) {
  constexpr HeaderName overlapping[] = {{"X-A:", 7}, {"x-a:", 8}};
  constexpr HeaderName more[] = {{"X-A:", 9}, {"X-B:", 10}};
  HeaderClassifier classifier(overlapping, more);
  EXPECT_EQ(classifier.classify_line("X-A: v\n").code, 7);
  EXPECT_EQ(classifier.classify_line("x-b: v\n").code, 10);
}

// Only the letters A-Z are taken in either case; every other byte of a name
// must be the same.
TEST(HeaderClassifier, NamesDifferOnlyInTheCaseOfLetters) {
  constexpr HeaderName names[] = {{"X-Gateway_1:", 7}};
  HeaderClassifier classifier(names);
  EXPECT_EQ(classifier.classify_line("x-gATEWAY_1: v\n").code, 7);
  EXPECT_EQ(classifier.classify_line("X-Gateway-1: v\n").code, kNoClass);
  EXPECT_EQ(classifier.classify_line("X-Gateway_1x: v\n").code, kNoClass);
}

}  // namespace
