#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hyxhost {

/// One argument of a statement: a text or a number.
using Argument = std::variant<std::string, double>;

/// `[target =] function(arg, ...)[;]`
struct Statement {
  std::string target;  // empty when the result is not assigned
  std::string function;
  std::vector<Argument> arguments;
  bool quiet = false;  // a trailing ";" suppresses printing the result
};

/// What one script line holds. `error` (without line number) is set exactly
/// when kind is kError.
struct ParsedLine {
  enum Kind { kEmpty, kStatement, kError };
  Kind kind = kEmpty;
  Statement statement;
  std::string error;
};

/// Parses one line. Blank lines and lines whose first non-blank character is
/// "#" or "%" are kEmpty. Texts are in double or single quotes with the
/// escapes \" \' \\ \n \t \r \0; numbers are decimal with optional sign,
/// fraction and exponent, or inf / nan.
ParsedLine parseStatementLine(std::string_view line);

}  // namespace hyxhost
