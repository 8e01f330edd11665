#pragma once

#include <string>
#include <vector>

namespace setup {

/// The outcome of checking that nobody but the effective user can have put
/// anything into the cache. An agent found there is run as the user, so a
/// cache that another account could write to must not be used.
struct CachePrivacy {
  bool isPrivate = true;
  /// The first folder that failed the check; "" when the cache is private.
  std::string folder;
  /// One line for the user saying why the cache is passed over; "" when private.
  std::string message;
};

/// The folders that must be private, outermost first: every level of the
/// cache below the base directory (HOME or /tmp), down to the agent folder.
/// `cacheRoot` is what agentCacheRoot returns.
std::vector<std::string> cacheFoldersBelowBase(const std::string& cacheRoot);

/// Checks each folder of cacheFoldersBelowBase with lstat: it must be a
/// directory owned by the effective user and writable by neither group nor
/// others. A symbolic link passes only when the link itself is owned by the
/// user and its target passes the same test. A folder that is missing or not
/// a directory fails too: it cannot be shown to be private. Stops at the
/// first failure. Writes nothing.
CachePrivacy checkCachePrivacy(const std::string& cacheRoot);

}  // namespace setup
