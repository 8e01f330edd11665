/*
 * Loads a plug-in shared object and checks it before it is used. Each of the two exports is looked
 * up first under the HYX symbol version and then unversioned. The plug-in's version export reports
 * the interface version it needs, which must equal HV_API_VERSION. On any refusal the library is
 * closed again and only a reason is returned; on success the Plugin receives the name, the entry
 * point and the release.
 */
#include "host/plugin_loader.h"

#include <dlfcn.h>

#include <cstdio>

namespace hyxhost {
namespace {

constexpr const char* kVersionNode = "HYX";

void* findExport(void* handle, const char* symbol) {
  void* address = dlvsym(handle, symbol, kVersionNode);
  return address != nullptr ? address : dlsym(handle, symbol);
}

std::string hex(uint32_t value) {
  char buffer[16];
  // For example, 0x7300000 is printed as "0x7300000".
  std::snprintf(buffer, sizeof buffer, "0x%X", value);
  return buffer;
}

}  // namespace

std::string pluginBaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.rfind('.');
  // A dot at position 0 keeps the whole name, so ".hyx" stays ".hyx", while "a.b.c" becomes "a.b".
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

std::string loadPlugin(const std::string& path, Plugin* plugin) {
  // Without a slash dlopen would search the library path instead of the
  // named file.
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves all symbols now, so a plug-in with unresolved dependencies fails here
  // instead of during a call.
  void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return "cannot load plug-in '" + path + "': " + (reason != nullptr ? reason : "unknown error");
  }
  auto entry = reinterpret_cast<HyxFunction>(findExport(handle, "hyxFunction"));
  auto version = reinterpret_cast<HyxRequiredApiVersion>(
      findExport(handle, "hyxfilerequiredapiversion"));
  std::string problem;
  uint32_t release = 0;
  uint32_t apiVersion = 0;
  if (entry == nullptr) {
    problem = "plug-in '" + path + "' lacks the export hyxFunction";
  } else if (version == nullptr) {
    problem = "plug-in '" + path + "' lacks the export hyxfilerequiredapiversion";
  } else {
    // Called only after both exports were found.
    version(&release, &apiVersion);
    if (apiVersion != HV_API_VERSION)
      problem = "plug-in '" + path + "' requires interface version " + hex(apiVersion) +
                "; this host provides " + hex(HV_API_VERSION);
  }
  if (!problem.empty()) {
    dlclose(handle);
    return problem;
  }
  // The Plugin is written only on success, and the handle stays open from then on.
  plugin->name = pluginBaseName(path);
  plugin->entry = entry;
  plugin->release = release;
  return "";
}

}  // namespace hyxhost
