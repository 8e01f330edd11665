/*
 * Derives the per-user cache root from HOME, reports the agent folder only when its start script
 * can be stat'ed, joins the start script name onto a folder, and creates directory chains one
 * level at a time, outermost first.
 */
#include "setup/cache/cache_location.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "setup/driver/constants.h"

namespace setup {

std::string agentCacheRoot() {
  const char* home = std::getenv("HOME");
  // A root one character long gets no "/": "/" gives "/" + relative path, and "x" gives "x" +
  // relative path.
  std::string root = (home != nullptr && home[0] != '\0') ? home : "/tmp";
  if (root.size() > 1 && root.back() != '/') root += '/';
  return root + kCacheRelativePath;
}

std::string findUnpackedAgent() {
  const std::string folder = agentCacheRoot() + std::string(kAgentFolderName) + "/";
  struct stat info;
  // stat follows links, so a dangling link named like the start script counts as absent.
  if (stat((folder + std::string(kStartScriptName)).c_str(), &info) != 0) return std::string();
  return folder;
}

std::string installScriptPath(const std::string& dir) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(kStartScriptName);
}

int ensureDirectory(const std::string& path, mode_t mode) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    mkdir(path.c_str(), mode);
    return 0;
  }
  if (S_ISDIR(info.st_mode)) return 0;
  errno = ENOTDIR;
  return -1;
}

int makeDirectoryPath(const std::string& path, mode_t mode) {
  std::string::size_type scan = 0;
  for (;;) {
    const auto slash = path.find('/', scan);
    if (slash == std::string::npos) break;
    // slash == scan means an empty component, from a leading "/" or a doubled separator. For
    // "/a//b" the slashes at 0 and 3 are skipped, "/a" is ensured at 2, and the last call takes
    // "/a//b".
    if (slash != scan) {
      const int result = ensureDirectory(path.substr(0, slash), mode);
      if (result != 0) return result;
    }
    scan = slash + 1;
  }
  // The last component has no slash after it, so it is handled here; for "a/b/" this stats "a/b/"
  // again, which is already a directory.
  return ensureDirectory(path, mode);
}

}  // namespace setup
