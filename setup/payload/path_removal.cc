/*
 * Deletes a path through the shell only after stat confirms something is there.
 */
#include "setup/payload/path_removal.h"

#include <sys/stat.h>

#include "setup/driver/shell_command.h"
#include "setup/driver/shell_quote.h"

namespace setup {

void removePathIfPresent(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a missing target counts as absent and is left in
  // place.
  if (stat(path.c_str(), &info) != 0) return;
  runShellCommand("rm -rf " + shellQuote(path));
}

}  // namespace setup
