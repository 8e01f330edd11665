#include "setup/driver/run_installer.h"

#include <cstdlib>
#include <string>

#include "setup/cache/agent_preparation.h"
#include "setup/driver/constants.h"
#include "setup/driver/executable_path.h"
#include "setup/launch/agent_launch.h"
#include "setup/payload/payload_extraction.h"
#include "setup/payload/url_file.h"
#include "setup/payload/work_directory.h"

namespace setup {
namespace {

// The work directory, or the executable's own directory when there is no
// work directory or test mode asks for the payload next to the executable.
std::string choosePayloadDirectory(const WorkDirectory& workDirectory) {
  if (workDirectory.path().empty()) return executableDirectory();
  if (std::getenv(kTestModeVariable) != nullptr) return executableDirectory();
  return workDirectory.path();
}

int installFromPayload(const std::string& payloadDir, int argc, char** argv,
                       MessageSink sink) {
  const int extraction = extractPayload(payloadDir);
  if (extraction != 0) {
    sink("Internal error: Failed to initialize application installer (" +
             std::to_string(extraction) + ")",
         true);
    return -1;
  }
  const std::string agentUrl =
      readInstallAgentUrl(payloadDir + "/" + std::string(kUrlFileName), sink);
  const std::string startScript = prepareInstallAgent(payloadDir, agentUrl, sink);
  if (startScript.empty()) return -1;
  if (!launchInstallAgent(startScript, payloadDir, argc, argv, sink)) {
    sink("Application install was not successful.", true);
    return -1;
  }
  return 0;
}

}  // namespace

int runInstaller(int argc, char** argv, MessageSink sink) {
  WorkDirectory workDirectory = WorkDirectory::create();
  const std::string payloadDir = choosePayloadDirectory(workDirectory);
  return installFromPayload(payloadDir, argc, argv, sink);
  // workDirectory goes here, after the run's last message.
}

}  // namespace setup
