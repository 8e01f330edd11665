#pragma once

#include <cstddef>
#include <string>

#include "setup/driver/message_sink.h"

namespace setup {

/// Whether a transfer may consult and change the per-user cache. A cache that
/// is not private to the user is bypassed: the archive is always fetched, the
/// agent folder is left alone and no validator is written.
enum class CacheUse { kShared, kBypassed };

/// Fetches the agent archive into `targetPath` from the URL in
/// QZ_INTERNAL_INSTALL_AGENT_URL when that variable exists (even empty), else
/// from `defaultUrl`. True when the archive was downloaded, when the cached
/// agent is current (target left empty), or when no transfer handle could be
/// made; false after a failure was reported through `sink`.
bool downloadAgentArchive(const std::string& targetPath, const std::string& defaultUrl,
                          MessageSink sink, CacheUse cacheUse = CacheUse::kShared);

/// The two-request transfer behind downloadAgentArchive.
bool downloadFile(const std::string& url, const std::string& targetPath, MessageSink sink,
                  CacheUse cacheUse = CacheUse::kShared);

/// libcurl write callback: fwrite to the FILE* in `file`, result unchanged.
std::size_t writeReceivedData(char* data, std::size_t size, std::size_t count, void* file);

}  // namespace setup
