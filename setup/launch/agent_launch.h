#pragma once

#include <string>

#include "setup/driver/message_sink.h"

namespace setup {

/// The program's arguments after the first, each in double quotes with
/// `"`, `\`, `$` and backquote escaped, each followed by one space.
std::string forwardedArgumentText(int argc, char** argv);

/// The whole command line that starts the agent:
/// "sh " script " -installbundle " payloadDir/bundle.zip [" " forwarded].
std::string agentCommandLine(const std::string& startScript, const std::string& payloadDir,
                             int argc, char** argv);

/// Runs the agent's start script through sh on the payload's bundle with the
/// forwarded arguments and waits for it. True when it exited with status 0.
/// Writes "Failed to start the install agent" only when handing the command
/// over raised an exception.
bool launchInstallAgent(const std::string& startScript, const std::string& payloadDir,
                        int argc, char** argv, MessageSink sink);

}  // namespace setup
