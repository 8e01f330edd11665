/*
 * Extracts an archive into a folder by running one shell command line, built from the program and
 * both paths each passed through shellQuote, via runShellCommand.
 */
#include "setup/cache/agent_unpacking.h"

#include <sys/stat.h>

#include <exception>

#include "setup/driver/shell_command.h"
#include "setup/driver/shell_quote.h"

namespace setup {

bool unzipAgentArchive(const std::string& archivePath, const std::string& targetDir,
                       const std::string& unzipProgram, MessageSink sink) {
  struct stat info;
  if (stat(archivePath.c_str(), &info) != 0) return false;
  const std::string command = shellQuote(unzipProgram) + " -qq -o " + shellQuote(archivePath) +
                              " -d " + shellQuote(targetDir);
  int status = -1;
  // An exception from runShellCommand gives false with no message; only a nonzero exit status
  // reaches the sink.
  try {
    status = runShellCommand(command);
  } catch (const std::exception&) {
    return false;
  }
  if (status != 0) {
    sink("Failed to unzip the install agent", true);
    return false;
  }
  return true;
}

}  // namespace setup
