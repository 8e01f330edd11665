#include "setup/cache/agent_staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "setup/cache/agent_unpacking.h"
#include "setup/driver/constants.h"
#include "setup/driver/interrupt_cleanup.h"
#include "setup/payload/path_removal.h"

namespace setup {
namespace {

// Another run of the same user may put an agent folder in place between our
// move aside and our rename; a few rounds settle that.
constexpr int kPlacementAttempts = 3;

bool existsWithoutFollowing(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void removeRegisteredFolder(const std::string& path) {
  removePathIfPresent(path);
  removeInterruptCleanupPath(path);
}

// Renames whatever stands at `agentFolder` (folder, file or link) to a new
// unique name in the cache root, registered for removal on an interrupt;
// "" when that failed. Only this user can write to the cache root, so a name
// that mkdtemp picked and that is then freed again stays ours.
std::string moveAside(const std::string& agentFolder, const std::string& cacheRoot) {
  const std::string aside = makeTemporaryDirectoryRemovedOnInterrupt(
      cacheRoot + "." + std::string(kAgentFolderName) + "-old-XXXXXX");
  if (aside.empty()) return aside;
  // rmdir first so that the rename also works for a file or symbolic link.
  if (rmdir(aside.c_str()) == 0 && std::rename(agentFolder.c_str(), aside.c_str()) == 0)
    return aside;
  removeRegisteredFolder(aside);
  return std::string();
}

// Moves the old agent folder aside and renames `staging` into its place; the
// old content is removed afterwards.
bool replaceAgentFolder(const std::string& staging, const std::string& agentFolder,
                        const std::string& cacheRoot) {
  const std::string aside = moveAside(agentFolder, cacheRoot);
  if (aside.empty()) return false;
  const bool placed = std::rename(staging.c_str(), agentFolder.c_str()) == 0;
  removeRegisteredFolder(aside);
  return placed;
}

bool moveIntoPlace(const std::string& staging, const std::string& cacheRoot) {
  const std::string agentFolder = cacheRoot + std::string(kAgentFolderName);
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    // A missing or empty agent folder is replaced by the rename in one step.
    if (std::rename(staging.c_str(), agentFolder.c_str()) == 0) return true;
    if (!existsWithoutFollowing(agentFolder)) return false;
    if (replaceAgentFolder(staging, agentFolder, cacheRoot)) return true;
  }
  return false;
}

}  // namespace

void retireAgentFolder(const std::string& cacheRoot) {
  const std::string agentFolder = cacheRoot + std::string(kAgentFolderName);
  if (!existsWithoutFollowing(agentFolder)) return;
  const std::string aside = moveAside(agentFolder, cacheRoot);
  if (aside.empty()) {
    removePathIfPresent(agentFolder);
    return;
  }
  removeRegisteredFolder(aside);
}

bool unpackAgentIntoCache(const std::string& archivePath, const std::string& cacheRoot,
                          MessageSink sink) {
  struct stat info;
  if (stat(archivePath.c_str(), &info) != 0) return false;
  const std::string staging = makeTemporaryDirectoryRemovedOnInterrupt(
      cacheRoot + "." + std::string(kAgentFolderName) + "-XXXXXX");
  if (staging.empty()) {
    sink("Failed to unzip the install agent", true);
    return false;
  }
  if (!unzipAgentArchive(archivePath, staging, std::string(kUnzipProgram), sink)) {
    removeRegisteredFolder(staging);
    return false;
  }
  if (!moveIntoPlace(staging, cacheRoot)) {
    sink("Failed to unzip the install agent", true);
    removeRegisteredFolder(staging);
    return false;
  }
  removeInterruptCleanupPath(staging);
  return true;
}

}  // namespace setup
