/*
 * Turns one script line into a ParsedLine with a single left-to-right pass of a hand-written
 * cursor. LineParser keeps the line as an unowned view, a position and the first error message.
 * parse skips leading blanks, treats comment markers as empty, and otherwise descends through
 * parseStatement, parseArguments, parseArgument, parseText and parseNumber. Each of these returns
 * false on failure, and only the first message given to fail is kept, so callers unwinding with
 * their own fail calls never hide the real cause.
 */
#include "host/statement_parser.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace hyxhost {
namespace {

// The casts to unsigned char matter because the ctype functions are undefined for negative values,
// which bytes above 127 become where char is signed.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A cursor over one line; every parse function reports its failure in error_.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : text_(line) {}

  ParsedLine parse() {
    ParsedLine result;
    skipBlanks();
    // The comment markers count only here, after leading blanks; later in a line they end up as
    // "unexpected text after the statement" or a bad number token.
    if (atEnd() || peek() == '#' || peek() == '%') return result;
    if (parseStatement(&result.statement)) {
      result.kind = ParsedLine::kStatement;
    } else {
      result.kind = ParsedLine::kError;
      // Every false return on the way here went through fail, so error_ holds the first reason.
      result.error = error_;
    }
    return result;
  }

 private:
  // The first name is read before it is known to be a target: if '=' follows it becomes the
  // target, otherwise the function, so "x y = f(1)" fails with "expected '('" at y.
  bool parseStatement(Statement* statement) {
    std::string first;
    if (!parseName(&first)) return fail("expected a name");
    skipBlanks();
    if (consume('=')) {
      statement->target = first;
      skipBlanks();
      if (!parseName(&statement->function)) return fail("expected a function name after '='");
      skipBlanks();
    } else {
      statement->function = first;
    }
    if (!consume('(')) return fail("expected '('");
    if (!parseArguments(&statement->arguments)) return false;
    skipBlanks();
    // At most one ';' is taken, so "f(1);;" leaves the second one as unexpected text.
    statement->quiet = consume(';');
    skipBlanks();
    if (!atEnd()) return fail("unexpected text after the statement");
    return true;
  }

  bool parseArguments(std::vector<Argument>* arguments) {
    skipBlanks();
    // Blanks are skipped first, so "f( )" is an empty list just like "f()".
    if (consume(')')) return true;
    for (;;) {
      Argument argument;
      if (!parseArgument(&argument)) return false;
      arguments->push_back(std::move(argument));
      skipBlanks();
      if (consume(')')) return true;
      // At end of line the message is "expected ')'", so an unclosed call reads better than
      // "expected ',' or ')'".
      if (!consume(',')) return fail(atEnd() ? "expected ')'" : "expected ',' or ')'");
      skipBlanks();
    }
  }

  bool parseArgument(Argument* argument) {
    if (atEnd()) return fail("expected an argument");
    char c = peek();
    // Either quote may open a text and only the same quote closes it, so "x,y)" in quotes keeps
    // its comma and parenthesis and 'it\'s' needs the escape.
    if (c == '"' || c == '\'') {
      std::string text;
      if (!parseText(&text)) return false;
      *argument = std::move(text);
      return true;
    }
    double number = 0;
    if (!parseNumber(&number)) return false;
    *argument = number;
    return true;
  }

  bool parseText(std::string* text) {
    char quote = text_[pos_++];
    while (!atEnd()) {
      char c = text_[pos_++];
      if (c == quote) return true;
      if (c != '\\') {
        text->push_back(c);
        continue;
      }
      // A backslash as the last character breaks out of the loop, so "f(\"a\\" reports
      // "unterminated text", not an escape error.
      if (atEnd()) break;
      char escaped = text_[pos_++];
      switch (escaped) {
        case '"':
        case '\'':
        case '\\': text->push_back(escaped); break;
        case 'n': text->push_back('\n'); break;
        case 't': text->push_back('\t'); break;
        case 'r': text->push_back('\r'); break;
        case '0': text->push_back('\0'); break;
        default: return fail(std::string("unknown escape '\\") + escaped + "'");
      }
    }
    return fail("unterminated text");
  }

  // The token ends at a blank, ',' or ')'; it must be a whole number literal.
  bool parseNumber(double* number) {
    // The token runs to the next blank, ',' or ')', so a bad token such as 1.2.3 or abc is
    // reported whole.
    size_t start = pos_;
    while (!atEnd() && peek() != ',' && peek() != ')' && peek() != ' ' && peek() != '\t' &&
           peek() != '\r')
      ++pos_;
    std::string token(text_.substr(start, pos_ - start));
    if (token.empty()) return fail("expected an argument");
    if (!isNumberLiteral(token)) return fail("not a number or text: " + token);
    *number = std::strtod(token.c_str(), nullptr);
    return true;
  }

  static bool isNumberLiteral(const std::string& token) {
    // The caller has ruled out an empty token, so token[0] exists; after one sign, inf and nan are
    // matched case-insensitively, so -Inf and NaN pass.
    size_t i = (token[0] == '+' || token[0] == '-') ? 1 : 0;
    std::string rest = token.substr(i);
    if (strcasecmp(rest.c_str(), "inf") == 0 || strcasecmp(rest.c_str(), "nan") == 0) return true;
    // Digits on both sides of the point are counted together, so ".5" and "5." pass but "." alone
    // ends with 0 digits and fails.
    size_t digits = 0;
    while (i < token.size() && isDigit(token[i])) ++i, ++digits;
    if (i < token.size() && token[i] == '.') {
      ++i;
      while (i < token.size() && isDigit(token[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    // An exponent needs at least one digit: "2.5E-1" passes, "1e" fails.
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
      ++i;
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
      size_t exponentDigits = 0;
      while (i < token.size() && isDigit(token[i])) ++i, ++exponentDigits;
      if (exponentDigits == 0) return false;
    }
    // Leftover characters fail the token; "0x10" stops after the digit 0 at i = 1 of 4.
    return i == token.size();
  }

  bool parseName(std::string* name) {
    // No message is set here; each caller calls fail with its own.
    if (atEnd() || !isNameStart(peek())) return false;
    size_t start = pos_;
    while (!atEnd() && isNameChar(peek())) ++pos_;
    *name = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  // A carriage return counts as a blank, so a line from a CRLF file such as "x = f(1)\r" still
  // ends cleanly.
  void skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r')) ++pos_;
  }
  bool consume(char c) {
    if (atEnd() || peek() != c) return false;
    ++pos_;
    return true;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // Only the first message is kept, so failures reported on the way out do not replace the
  // original one.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

ParsedLine parseStatementLine(std::string_view line) { return LineParser(line).parse(); }

}  // namespace hyxhost
