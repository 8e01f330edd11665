#pragma once

#include <string>

#include "host/hv.h"

namespace hyxhost {

/// A loaded plug-in. The shared object stays loaded for the rest of the
/// process: a plug-in may keep state (open files) between calls.
struct Plugin {
  std::string name;  // file name without directory and suffix: the script's function name
  HyxFunction entry = nullptr;
  uint32_t release = 0;
};

/// Loads the plug-in at `path` (RTLD_NOW | RTLD_LOCAL) and checks it: both
/// exports must exist (versioned HYX, or unversioned) and the reported
/// interface version must be HV_API_VERSION. Returns an empty string on
/// success, otherwise the reason, and the plug-in is unloaded again.
std::string loadPlugin(const std::string& path, Plugin* plugin);

/// "dir/blockread.hyxa64" -> "blockread".
std::string pluginBaseName(const std::string& path);

}  // namespace hyxhost
