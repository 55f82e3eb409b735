// The header line classifier: gives each line of a message the class of the
// header name it begins with, from a gateway's table, and lets the lines that
// continue a folded header, and the later pieces of a line too long to be
// read whole, share the class of the line they continue.
#pragma once

#include <cstddef>
#include <span>
#include <optional>
#include <string_view>

#include "header/field.h"

// One row of a gateway's header table. A line belongs to the row as
// match_header_name() tells: a name with its colon takes its field in any
// case, a name without one a line that begins with it and white space.
struct HeaderName {
  std::string_view name;  // never empty; with its colon where it has one ("From" has none)
  int code;               // the class code, greater than 0
};

// The class of a line without class.
constexpr int kNoClass = 0;

// The classes that both gateways give the same fields; a gateway numbers its
// own from kFirstGatewayClass, and those of header/news_fields.h lie above.
// A namespace of their own keeps their short names out of other files.
namespace header_class {
enum Shared : int {
  kEnvelope = 1,  // the envelope's "From " line
  kReceived,
  kTo,
  kCc,
  kMessageId,
  kTrace,  // the gateways' own mark (header/marks.h)
  kFirstGatewayClass,
};
}  // namespace header_class

struct LineClass {
  int code;                 // the class, kNoClass when none
  std::size_t value_start;  // where the text after the matched name begins (right
                            // after a field's colon); 0 for a continuation line
                            // and for a line without class
  bool continues;           // it continues the line before
  // The field that the line begins, whatever its class; nothing for a
  // continuation line and a line that begins no field.
  std::optional<FieldStart> field;
};

// Classifies the lines of one message, in order, against a table: the rows of
// `table` and then those of `more`. Neither is owned; both must outlive the
// classifier.
class HeaderClassifier {
 public:
  explicit HeaderClassifier(std::span<const HeaderName> table,
                            std::span<const HeaderName> more = {});

  // A line that begins with white space (an empty line too), or that follows
  // one without a line end (a piece of a longer line), continues the previous
  // one and takes `current_class`; any other line is matched against the rows
  // in table order and sets `current_class` to its class.
  LineClass classify_line(std::string_view line);

  int current_class() const { return current_class_; }

 private:
  std::span<const HeaderName> table_;
  std::span<const HeaderName> more_;
  int current_class_ = kNoClass;
  bool at_line_start_ = true;
};
