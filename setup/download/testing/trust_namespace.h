#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace setup::testing {

/// Runs `body` in a forked child that lives in a private mount namespace in
/// which the system CA bundle is replaced (bind-mounted over) by `bundlePath`,
/// so the transfer library trusts a test CA while the machine's real trust
/// store stays untouched. Returns the child's exit code (body's result), or
/// nothing when no such namespace can be made here (not root, no unshare).
std::optional<int> runWithTrustedBundle(const std::string& bundlePath,
                                        const std::function<int()>& body);

/// `argv` prefixed so that it runs through util-linux `unshare --mount` (private
/// propagation) with `bundlePath` bind-mounted over the system CA bundle.
std::vector<std::string> commandWithTrustedBundle(const std::string& bundlePath,
                                                  const std::vector<std::string>& argv);

/// Whether commandWithTrustedBundle can work here; `why` says why not.
bool canUseTrustedBundle(const std::string& bundlePath, std::string& why);

}  // namespace setup::testing
