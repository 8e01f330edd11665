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

/// Removes the agent folder (`cacheRoot` + "installagent") and everything in
/// it as one step for every other run: the folder is first renamed to a unique
/// name in the cache root and removed there, so no run ever finds an agent
/// with some of its files already gone. Falls back to removing it in place
/// when it cannot be renamed. Reports nothing.
void retireAgentFolder(const std::string& cacheRoot);

}  // namespace setup
