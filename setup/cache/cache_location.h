#pragma once

#include <sys/types.h>

#include <string>

namespace setup {

/// The per-user cache root: $HOME (or "/tmp" when unset or empty), a "/" when
/// that is longer than one character and does not end in one, then
/// ".kestrel/app_installer_cache/Q1187e/korvex7/". Always ends with "/".
std::string agentCacheRoot();

/// The agent folder with a trailing "/" when its start script exists (any
/// file type), otherwise "".
std::string findUnpackedAgent();

/// `dir` + "/" (unless empty or already ending in "/") + "install".
std::string installScriptPath(const std::string& dir);

/// 0 unless `path` exists and is not a directory (-1, errno ENOTDIR). A
/// missing path is created with `mode`; whether that worked is not looked at.
int ensureDirectory(const std::string& path, mode_t mode);

/// Ensures every directory along `path`, outermost first, skipping empty
/// components. -1 (ENOTDIR) at the first component that is not a directory.
int makeDirectoryPath(const std::string& path, mode_t mode);

}  // namespace setup
