// The header line classifier: gives each line of a message the class of the
// header name it begins with, from a gateway's table, and lets the lines that
// continue a folded header, and the later pieces of a line too long to be
// read whole, share the class of the line they continue.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// One row of a gateway's header table. A line belongs to the row when it
// begins with `name` (byte for byte) followed by a white-space byte.
struct HeaderName {
  std::string_view name;  // never empty; with its colon where it has one ("From" has none)
  int code;               // the class code, greater than 0
};

// Whether `line` begins with `name` (byte for byte) and a white-space byte
// right after it: the rule by which a line belongs to a header name.
bool begins_with_header_name(std::string_view line, std::string_view name);

// The class of a line without class.
constexpr int kNoClass = 0;

struct LineClass {
  int code;                 // the class, kNoClass when none
  std::size_t name_length;  // length of the matched name; 0 for a continuation
                            // line and for a line without class
  bool continues;           // it continues the line before
};

// Classifies the lines of one message, in order, against one table. The table
// is not owned and must outlive the classifier.
class HeaderClassifier {
 public:
  explicit HeaderClassifier(std::span<const HeaderName> table);

  // A line that begins with white space (an empty line too), or that follows
  // one without a line end (a piece of a longer line), continues the previous
  // one and takes `current_class`; any other line is matched against the rows
  // in table order and sets `current_class` to its class.
  LineClass classify_line(std::string_view line);

  int current_class() const { return current_class_; }

 private:
  std::span<const HeaderName> table_;
  int current_class_ = kNoClass;
  bool at_line_start_ = true;
};
