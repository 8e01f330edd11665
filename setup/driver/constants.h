/*
 * Gathers the installer's fixed folder, file, option, program and environment variable names and
 * its shared message text as namespace-scope inline constants, so every translation unit sees one
 * definition.
 */
#pragma once

// The fixed names and texts of the installer, defined once.

#include <string>
#include <string_view>

namespace setup {

inline constexpr std::string_view kPathSeparator = "/";
// These four, product folder first, make up the levels of kCacheRelativePath below HOME.
inline constexpr std::string_view kReleaseTag = "Q1187e";
inline constexpr std::string_view kPlatformCode = "korvex7";
inline constexpr std::string_view kProductFolder = ".kestrel";
inline constexpr std::string_view kCacheFolder = "app_installer_cache";

/// ".kestrel/app_installer_cache/Q1187e/korvex7/": each level followed by "/".
inline const std::string kCacheRelativePath =
    std::string(kProductFolder) + "/" + std::string(kCacheFolder) + "/" +
    std::string(kReleaseTag) + "/" + std::string(kPlatformCode) + "/";

inline constexpr std::string_view kAgentFolderName = "installagent";
inline constexpr std::string_view kAgentArchiveFileName = "InstallAgent.zip";
inline constexpr std::string_view kAgentArchivePrefix = "InstallAgent_";
inline constexpr std::string_view kAgentArchiveSuffix = ".zip";
inline constexpr std::string_view kStartScriptName = "install";
inline constexpr std::string_view kValidatorFileName = ".validatestring";
inline constexpr std::string_view kEntityTagHeaderPrefix = "ETag: ";

inline constexpr std::string_view kUrlFileName = "installAgentURL.txt";
inline constexpr std::string_view kBundleFileName = "bundle.zip";
// The agent receives this first, then the bundle's path in the work directory, then the user's
// arguments unchanged.
inline constexpr std::string_view kBundleOption = "-installbundle";
inline constexpr std::string_view kUnzipProgram = "unzip";

// Each run's work directory replaces the six X's with letters or digits.
inline constexpr const char* kWorkDirectoryTemplate = "/tmp/qzXXXXXX";
// Being set, even to an empty value, makes the payload come from the executable's own folder.
inline constexpr const char* kTestModeVariable = "__QZ_BOOTSTRAP_INSTALLER_UNITTEST__";
inline constexpr const char* kAgentUrlOverrideVariable = "QZ_INTERNAL_INSTALL_AGENT_URL";

/// Closing advice shared by the download messages.
inline constexpr std::string_view kConnectivityAdvice =
    "Check your internet connectivity, proxy server, firewall, and virus scanner settings "
    "and rerun the installer.";

}  // namespace setup
