/*
 * Tests parseStatementLine through tables. Well-formed lines are checked by rendering each parse
 * into one canonical string with describe. Blank and comment lines must come out as kEmpty.
 * Malformed lines must produce an exact error text, which pins down which failure is reported
 * first. Every prefix of one long statement must either parse or carry a reason.
 */
#include "host/statement_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hyxhost {
namespace {

// Renders a parsed statement back in one canonical form so that a table can
// state the expected parse in one string: T=target F=function args as
// "text" or number, Q when quiet.
std::string describe(const Statement& s) {
  // An unassigned result shows as "T= ", so the empty target is visible in the expected string.
  std::string out = "T=" + s.target + " F=" + s.function;
  for (const Argument& a : s.arguments) {
    if (const auto* text = std::get_if<std::string>(&a)) {
      out += " [" + *text + "]";
    } else {
      double d = std::get<double>(a);
      // std::to_string prints six decimals, so 1 becomes "1.000000". NaN is written by name so its
      // sign bit cannot change the expected text.
      out += " " + (std::isnan(d) ? std::string("nan") : std::to_string(d));
    }
  }
  return s.quiet ? out + " Q" : out;
}

TEST(StatementParserTest, AcceptsWellFormedLines) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"blockread(\"tell\")", "T= F=blockread [tell]"},
      {"x = blockread(\"tell\")", "T=x F=blockread [tell]"},
      {"  x_1=blockread( 'read' , \"uint16\",3 )  ", "T=x_1 F=blockread [read] [uint16] 3.000000"},
      {"f()", "T= F=f"},
      {"f( )", "T= F=f"},
      {"x = f(1);", "T=x F=f 1.000000 Q"},
      {"f(-2.9, +4, .5, 5., 1e3, 2.5E-1)",
       "T= F=f -2.900000 4.000000 0.500000 5.000000 1000.000000 0.250000"},
      {"f(inf, -Inf, NaN)", "T= F=f inf -inf nan"},
      {"f(\"a\\\"b\\\\c\\nd\")", "T= F=f [a\"b\\c\nd]"},
      {"f('it\\'s', \"x,y)\")", "T= F=f [it's] [x,y)]"},
      {"f(\"\")", "T= F=f []"},
      {"f(\"\\t\\r\")", "T= F=f [\t\r]"},
      {"x = f(1)\r", "T=x F=f 1.000000"},
  };
  for (const Case& c : cases) {
    ParsedLine parsed = parseStatementLine(c.line);
    // ASSERT stops at the first line that fails to parse and shows the parser's reason, rather
    // than going on to compare an empty statement.
    ASSERT_EQ(parsed.kind, ParsedLine::kStatement) << c.line << ": " << parsed.error;
    EXPECT_EQ(describe(parsed.statement), c.expected) << c.line;
  }
}

TEST(StatementParserTest, BlankAndCommentLinesAreEmpty) {
  // "  % also f(1)" checks that a comment marker hides a statement that follows it on the same
  // line.
  for (const char* line : {"", "   ", "\t", "# comment", "  % also f(1)", "#"}) {
    ParsedLine parsed = parseStatementLine(line);
    EXPECT_EQ(parsed.kind, ParsedLine::kEmpty) << "[" << line << "]";
  }
}

TEST(StatementParserTest, RejectsMalformedLinesWithAReason) {
  struct Case {
    const char* line;
    const char* error;
  };
  // The texts must match exactly. For "blockread(\"tell\"," the parser takes the comma, skips
  // blanks and finds the line at its end, so the first failure is "expected an argument" rather
  // than a missing ')'.
  const Case cases[] = {
      {"blockread(\"tell\"", "expected ')'"},
      {"blockread(\"tell\",", "expected an argument"},
      {"blockread(\"tell\" \"x\")", "expected ',' or ')'"},
      {"blockread", "expected '('"},
      {"x = ", "expected a function name after '='"},
      {"x = = f()", "expected a function name after '='"},
      {"1x = f()", "expected a name"},
      {"= f()", "expected a name"},
      {"f(\"open)", "unterminated text"},
      {"f('open", "unterminated text"},
      {"f(\"a\\", "unterminated text"},
      {"f(\"\\q\")", "unknown escape '\\q'"},
      {"f(1.2.3)", "not a number or text: 1.2.3"},
      {"f(abc)", "not a number or text: abc"},
      {"f(1e)", "not a number or text: 1e"},
      {"f(-)", "not a number or text: -"},
      {"f(.)", "not a number or text: ."},
      {"f(0x10)", "not a number or text: 0x10"},
      {"f(,)", "expected an argument"},
      {"f(1,,2)", "expected an argument"},
      {"f(1) g(2)", "unexpected text after the statement"},
      {"f(1);;", "unexpected text after the statement"},
      {"x y = f(1)", "expected '('"},
  };
  for (const Case& c : cases) {
    ParsedLine parsed = parseStatementLine(c.line);
    EXPECT_EQ(parsed.kind, ParsedLine::kError) << c.line;
    EXPECT_EQ(parsed.error, c.error) << c.line;
  }
}

TEST(StatementParserTest, SurvivesEveryTruncationOfAStatement) {
  const std::string line = "result = blockread('read', \"uint\\\"16\", -1.5e+3);";
  // The prefixes run from length 0 to the whole line. They are passed as string_views that are not
  // NUL-terminated, and a cut can fall between a backslash and the quote it escapes. A prefix may
  // still parse, so only the error cases are checked for a message.
  for (size_t length = 0; length <= line.size(); ++length) {
    ParsedLine parsed = parseStatementLine(std::string_view(line).substr(0, length));
    if (parsed.kind == ParsedLine::kError) {
      EXPECT_FALSE(parsed.error.empty()) << length;
    }
  }
  // The untruncated line must parse, so the loop above was not passing only because every line
  // failed.
  EXPECT_EQ(parseStatementLine(line).kind, ParsedLine::kStatement);
}

}  // namespace
}  // namespace hyxhost
