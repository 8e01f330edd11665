#pragma once

#include <string>

namespace setup {

/// Folders that must not outlive the run even when an interrupt, termination
/// or hang-up signal ends it. While a folder is registered, SIGINT, SIGTERM and
/// SIGHUP remove it (with async-signal-safe calls only) and then end the
/// process by the same signal, so the caller sees the usual status.
/// Registering installs the handlers on first use. Returns false when no slot
/// is free (a handful are kept).
bool addInterruptCleanupPath(const std::string& path);

/// Stops removing `path` on a signal (call before the folder goes normally).
void removeInterruptCleanupPath(const std::string& path);

}  // namespace setup
