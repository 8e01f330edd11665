/*
 * Hands the command line to system() and returns its raw result.
 */
#include "setup/driver/shell_command.h"

#include <cstdlib>

namespace setup {

int runShellCommand(const std::string& commandLine) {
  return std::system(commandLine.c_str());
}

}  // namespace setup
