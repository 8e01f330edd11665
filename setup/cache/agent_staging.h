#pragma once

#include <string>

#include "setup/driver/message_sink.h"

namespace setup {

/// Unpacks `archivePath` into the cache's agent folder (`cacheRoot` +
/// "installagent") so that a later run never finds a partly unpacked agent
/// there: the archive goes into a fresh staging folder beside the agent
/// folder (mode 0700), which takes the agent folder's name only after unzip
/// succeeded. Whatever stands at that name (the empty folder made before the
/// download, or an agent another run put there meanwhile) is moved aside first
/// and removed afterwards. A failed unpack removes the staging folder and
/// leaves the agent folder as it was. The staging folder is removed on an
/// interrupt too.
/// True on success. A missing archive gives false without a message; any other
/// failure reports "Failed to unzip the install agent" once.
bool unpackAgentIntoCache(const std::string& archivePath, const std::string& cacheRoot,
                          MessageSink sink);

}  // namespace setup
