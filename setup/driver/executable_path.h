#pragma once

#include <string>

namespace setup {

/// The absolute path of the running executable, whole whatever its length,
/// or "" when /proc/self/exe cannot be read.
std::string executablePath();

/// The directory of the running executable without a trailing separator
/// ("" for one in the root directory, or when the path is unknown). Both "/"
/// and a backslash count as separators.
std::string executableDirectory();

/// The directory part of `path` by the same rule as executableDirectory.
std::string directoryOf(const std::string& path);

}  // namespace setup
