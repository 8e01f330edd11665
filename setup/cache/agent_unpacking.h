#pragma once

#include <string>

#include "setup/driver/message_sink.h"

namespace setup {

/// Runs `unzipProgram -qq -o archive -d targetDir` (each value one shell word)
/// and waits for it. True when it ended with status 0. A missing archive gives
/// false silently; any other failure reports "Failed to unzip the install agent".
bool unzipAgentArchive(const std::string& archivePath, const std::string& targetDir,
                       const std::string& unzipProgram, MessageSink sink);

}  // namespace setup
