/*
 * Plain words made only of safe bytes pass through unchanged; any other text is wrapped in single
 * quotes.
 */
#include "setup/driver/shell_quote.h"

namespace setup {
namespace {

bool needsNoQuoting(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '/': case '.': case '_': case '-': case '+':
    case ',': case ':': case '=': case '@': case '%':
      return true;
    default:
      return false;
  }
}

// Empty text is not plain, so it becomes '' and still counts as one word.
bool isPlainWord(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!needsNoQuoting(c)) return false;
  return true;
}

}  // namespace

std::string shellQuote(const std::string& text) {
  if (isPlainWord(text)) return text;
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (char c : text) {
    // A quote cannot appear inside single quotes, so it closes the quoted part, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace setup
