#include "setup/cache/cache_privacy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "setup/driver/constants.h"

namespace setup {
namespace {

std::string notUsedMessage(const std::string& folder, const std::string& why) {
  return "The install agent cache " + folder + " " + why + "; it is not used for this run.";
}

std::string notPrivate(const std::string& folder) {
  return notUsedMessage(folder, "is not private to this user");
}

std::string cannotBeChecked(const std::string& folder, int error) {
  return notUsedMessage(folder, "cannot be checked (" + std::string(std::strerror(error)) + ")");
}

// "" when `info` describes a directory that only the effective user can change.
std::string directoryProblem(const std::string& folder, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return notUsedMessage(folder, "is not a folder");
  if (info.st_uid != geteuid()) return notPrivate(folder);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return notPrivate(folder);
  return std::string();
}

std::string folderProblem(const std::string& folder) {
  struct stat entry;
  if (lstat(folder.c_str(), &entry) != 0) return cannotBeChecked(folder, errno);
  if (!S_ISLNK(entry.st_mode)) return directoryProblem(folder, entry);
  // Whoever owns the link can point it elsewhere at any time.
  if (entry.st_uid != geteuid()) return notPrivate(folder);
  struct stat target;
  if (stat(folder.c_str(), &target) != 0) return cannotBeChecked(folder, errno);
  return directoryProblem(folder, target);
}

bool isMissing(const std::string& folder) {
  struct stat entry;
  return lstat(folder.c_str(), &entry) != 0 && errno == ENOENT;
}

}  // namespace

std::vector<std::string> cacheFoldersBelowBase(const std::string& cacheRoot) {
  std::string folder = cacheRoot;
  if (folder.size() >= kCacheRelativePath.size() &&
      folder.compare(folder.size() - kCacheRelativePath.size(), std::string::npos,
                     kCacheRelativePath) == 0) {
    folder.resize(folder.size() - kCacheRelativePath.size());
  }
  // Each level of the relative path ends with "/": cut the path before each.
  std::vector<std::string> folders;
  for (char c : kCacheRelativePath) {
    if (c == '/') folders.push_back(folder);
    folder += c;
  }
  folders.push_back(folder + std::string(kAgentFolderName));
  return folders;
}

CachePrivacy checkCachePrivacy(const std::string& cacheRoot) {
  const std::vector<std::string> folders = cacheFoldersBelowBase(cacheRoot);
  for (std::size_t level = 0; level < folders.size(); ++level) {
    const std::string& folder = folders[level];
    // Below a level that passed, only this user can make what is missing, so
    // a folder that another run of the same user has just removed (the agent
    // folder goes before every download) is no reason to pass the cache over.
    // The first level's parent is not ours to judge: it must exist.
    if (level > 0 && isMissing(folder)) return CachePrivacy{};
    std::string message = folderProblem(folder);
    if (!message.empty()) return CachePrivacy{false, folder, std::move(message)};
  }
  return CachePrivacy{};
}

}  // namespace setup
