#pragma once

// A deliberately small model of how the POSIX shell turns a command-line
// fragment into argument words. It accepts only what needs no expansion:
// plain characters, single-quoted text, double-quoted text whose "$", "`",
// "\"" and "\\" are escaped, and backslash escapes. Anything else (an
// unquoted metacharacter, a possible expansion, an open quote) is refused,
// so that quoting which merely happens to work in one shell still fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// The words of `fragment` as sh would deliver them to a command, or nothing
/// when the fragment leaves the safe subset described above. Words are
/// separated by unquoted blanks and tabs.
std::optional<std::vector<std::string>> splitShellWords(std::string_view fragment);

}  // namespace fuzz
