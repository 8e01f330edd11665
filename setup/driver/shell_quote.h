#pragma once

#include <string>

namespace setup {

/// `text` as exactly one word of the POSIX shell. Texts made only of letters,
/// digits and "/._-+,:=@%" come back unchanged; anything else (the empty text
/// included) is enclosed in single quotes with each single quote spelled '\''.
std::string shellQuote(const std::string& text);

}  // namespace setup
