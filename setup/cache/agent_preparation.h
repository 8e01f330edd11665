#pragma once

#include <string>

#include "setup/driver/message_sink.h"

namespace setup {

/// Makes an install agent ready: from an agent archive in the payload, from
/// the current per-user cache, or from a fresh download unpacked into the
/// cache. Returns the path of its start script, or "" after the reason has
/// been reported through `sink`.
std::string prepareInstallAgent(const std::string& payloadDir, const std::string& agentUrl,
                                MessageSink sink);

/// The agent archive carried in the payload directory: payloadDir/InstallAgent.zip
/// when stat finds it, else the first listed entry named InstallAgent_*.zip;
/// "" when there is none.
std::string findPayloadAgentArchive(const std::string& payloadDir);

}  // namespace setup
