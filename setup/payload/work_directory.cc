#include "setup/payload/work_directory.h"

#include <utility>

#include "setup/driver/constants.h"
#include "setup/driver/interrupt_cleanup.h"
#include "setup/driver/shell_command.h"

namespace setup {

WorkDirectory WorkDirectory::create() {
  // Registered for removal on SIGINT, SIGTERM and SIGHUP from the moment it exists.
  return WorkDirectory(makeTemporaryDirectoryRemovedOnInterrupt(kWorkDirectoryTemplate));
}

WorkDirectory::WorkDirectory(std::string path) : path_(std::move(path)) {}

WorkDirectory::WorkDirectory(WorkDirectory&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

WorkDirectory::~WorkDirectory() {
  if (path_.empty()) return;
  // The generated name is "/tmp/qz" and six letters and digits: no quoting needed.
  runShellCommand("rm -rf " + path_);
  // Only now: a signal during the removal still finds the folder registered.
  removeInterruptCleanupPath(path_);
}

}  // namespace setup
