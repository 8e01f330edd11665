#pragma once

#include <string>

namespace setup {

/// Runs `commandLine` with the system shell (POSIX system()) and waits for it.
/// Returns the raw wait status: -1 when no shell could be started.
int runShellCommand(const std::string& commandLine);

}  // namespace setup
