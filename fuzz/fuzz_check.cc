/*
 * Reports failed checks in readable form. checkEqual passes a mismatch to failCheck, which prints
 * the label and, unless both texts are empty, both texts through escapedBytes, then flushes stderr
 * and aborts.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

std::string escapedBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (unsigned char c : bytes) {
    // Backslash and double quote are escaped like control bytes so the surrounding quotes stay
    // unambiguous; e.g. a tab, 0x09, becomes \x09.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xf];
    }
  }
  return text + "\"";
}

void failCheck(const char* what, std::string_view expected, std::string_view actual) {
  std::fprintf(stderr, "CHECK FAILED: %s\n", what);
  if (!expected.empty() || !actual.empty()) {
    std::fprintf(stderr, "  expected: %s\n  actual:   %s\n", escapedBytes(expected).c_str(),
                 escapedBytes(actual).c_str());
  }
  std::fflush(stderr);
  std::abort();
}

void checkEqual(const char* what, std::string_view expected, std::string_view actual) {
  if (expected != actual) failCheck(what, expected, actual);
}

}  // namespace fuzz
