#pragma once

#include <string>

namespace hyxhost {

/// Name of the manifest entry inside a plug-in's versioning bundle.
constexpr const char* kManifestEntryName = "hyxVersioning/manifest.json";

/// Finds the versioning bundle embedded in a plug-in file's bytes (the ZIP
/// local header whose entry is kManifestEntryName) and returns the manifest,
/// inflated and checked against its CRC. Returns an empty string on success
/// with *manifest set, otherwise the reason.
std::string extractManifest(const std::string& fileBytes, std::string* manifest);

}  // namespace hyxhost
