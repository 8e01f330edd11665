#pragma once

// Invariant checks shared by the fuzz targets. A failed check prints what was
// expected and what came back, escaped so that any byte is visible, and
// aborts, which libFuzzer records as a crash and the replay driver as a
// failed run.

#include <string>
#include <string_view>

namespace fuzz {

/// `bytes` with every byte outside printable ASCII (and the backslash)
/// written as \xHH, between double quotes.
std::string escapedBytes(std::string_view bytes);

/// Prints `what` and, when given, the expected and actual texts, then aborts.
[[noreturn]] void failCheck(const char* what, std::string_view expected = {},
                            std::string_view actual = {});

/// Aborts through failCheck unless `expected` and `actual` are equal.
void checkEqual(const char* what, std::string_view expected, std::string_view actual);

}  // namespace fuzz
