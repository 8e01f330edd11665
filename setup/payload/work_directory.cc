#include "setup/payload/work_directory.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "setup/driver/constants.h"
#include "setup/driver/shell_command.h"

namespace setup {

WorkDirectory WorkDirectory::create() {
  char buffer[sizeof("/tmp/qzXXXXXX")];
  std::strcpy(buffer, kWorkDirectoryTemplate);
  if (mkdtemp(buffer) == nullptr) return WorkDirectory();
  return WorkDirectory(buffer);
}

WorkDirectory::WorkDirectory(std::string path) : path_(std::move(path)) {}

WorkDirectory::WorkDirectory(WorkDirectory&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

WorkDirectory::~WorkDirectory() {
  if (path_.empty()) return;
  // The generated name is "/tmp/qz" and six letters and digits: no quoting needed.
  runShellCommand("rm -rf " + path_);
}

}  // namespace setup
