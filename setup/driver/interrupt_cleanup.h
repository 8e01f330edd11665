#pragma once

#include <string>

namespace setup {

/// Folders that must not outlive the run even when an interrupt, termination
/// or hang-up signal ends it. While a folder is registered, SIGINT, SIGTERM and
/// SIGHUP remove it (with async-signal-safe calls only) and then end the
/// process by the same signal, so the caller sees the usual status.
/// Registering installs the handlers on first use. Returns false when the path
/// is too long or no slot is free (a handful are kept).
bool addInterruptCleanupPath(const std::string& path);

/// Stops removing `path` on a signal (call once the folder is gone).
void removeInterruptCleanupPath(const std::string& path);

/// mkdtemp on `pathTemplate` with the three signals held back until the new
/// folder is registered, so no signal can slip in between and leave it behind.
/// Returns the new path, or "" when mkdtemp failed.
std::string makeTemporaryDirectoryRemovedOnInterrupt(const std::string& pathTemplate);

/// Removes the tree at `path` using only async-signal-safe calls; does not
/// follow symbolic links. Exposed for the handler's tests.
void removeTreeSignalSafe(const char* path);

}  // namespace setup
