#include "setup/cache/agent_preparation.h"

#include <dirent.h>
#include <sys/stat.h>

#include "setup/cache/agent_staging.h"
#include "setup/cache/agent_unpacking.h"
#include "setup/cache/cache_location.h"
#include "setup/cache/cache_privacy.h"
#include "setup/driver/constants.h"
#include "setup/download/download_transfer.h"

namespace setup {
namespace {

bool isAgentArchiveName(const std::string& name) {
  return name.starts_with(kAgentArchivePrefix) && name.ends_with(kAgentArchiveSuffix);
}

// The first InstallAgent_*.zip entry in listing order (not sorted); "" when
// the directory cannot be opened or nothing matches.
std::string firstListedAgentArchive(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return std::string();
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (isAgentArchiveName(name)) {
      found = dir + "/" + name;
      break;
    }
  }
  closedir(listing);
  return found;
}

std::string initializationFailed(MessageSink sink) {
  sink("Failed to initialize the install agent.", true);
  return std::string();
}

std::string unpackIntoPayload(const std::string& archive, const std::string& payloadDir,
                              MessageSink sink) {
  if (!unzipAgentArchive(archive, payloadDir, std::string(kUnzipProgram), sink))
    return initializationFailed(sink);
  return installScriptPath(payloadDir);
}

// A cache that someone else could have written to is neither read nor
// changed: the archive is fetched as if there were no cache and used for
// this run only, like an archive carried in the payload.
std::string prepareWithoutCache(const std::string& destination, const std::string& payloadDir,
                                const std::string& agentUrl, MessageSink sink) {
  if (!downloadAgentArchive(destination, agentUrl, sink, CacheUse::kBypassed))
    return std::string();
  return unpackIntoPayload(destination, payloadDir, sink);
}

std::string prepareFromCache(const std::string& payloadDir, const std::string& agentUrl,
                             MessageSink sink) {
  const std::string cacheRoot = agentCacheRoot();
  const std::string agentFolder = cacheRoot + std::string(kAgentFolderName);
  // Creates the cache before the download; a cache that cannot be made shows
  // up in the privacy check below.
  makeDirectoryPath(agentFolder, 0700);
  const std::string destination = payloadDir + "/" + std::string(kAgentArchiveFileName);

  const CachePrivacy privacy = checkCachePrivacy(cacheRoot);
  if (!privacy.isPrivate) {
    sink(privacy.message, true);
    return prepareWithoutCache(destination, payloadDir, agentUrl, sink);
  }
  if (!downloadAgentArchive(destination, agentUrl, sink)) return std::string();
  const std::string unpacked = findUnpackedAgent();
  if (!unpacked.empty()) return installScriptPath(unpacked);
  if (!unpackAgentIntoCache(destination, cacheRoot, sink)) return initializationFailed(sink);
  return installScriptPath(agentFolder);
}

}  // namespace

std::string findPayloadAgentArchive(const std::string& payloadDir) {
  std::string candidate = payloadDir;
  if (candidate.empty() || candidate.back() != '/') candidate += "/";
  candidate += kAgentArchiveFileName;
  struct stat info;
  if (stat(candidate.c_str(), &info) == 0) return candidate;
  // The candidate always holds a "/", so the cut always finds one.
  return firstListedAgentArchive(candidate.substr(0, candidate.find_last_of("/\\")));
}

std::string prepareInstallAgent(const std::string& payloadDir, const std::string& agentUrl,
                                MessageSink sink) {
  const std::string payloadArchive = findPayloadAgentArchive(payloadDir);
  if (!payloadArchive.empty()) return unpackIntoPayload(payloadArchive, payloadDir, sink);
  return prepareFromCache(payloadDir, agentUrl, sink);
}

}  // namespace setup
