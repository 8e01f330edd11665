#pragma once

#include <string>

namespace setup {

/// Removes a file or a whole folder tree ("rm -rf", the path as one shell
/// word) when stat finds something at `path`; otherwise runs nothing.
/// Reports nothing.
void removePathIfPresent(const std::string& path);

}  // namespace setup
