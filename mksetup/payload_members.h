#pragma once

#include <string>
#include <vector>

#include "mksetup/pack_options.h"
#include "mksetup/status.h"

namespace mksetup {

/// One member of the payload archive: a file to stream in, or fixed bytes.
struct PayloadMember {
  std::string name;
  std::string sourcePath;  // empty for a member made of `bytes`
  std::string bytes;
};

/// The archive name of an install-agent archive: its own base name when that
/// reads "InstallAgent_" ... ".zip" (the installer looks for that shape too),
/// otherwise "InstallAgent.zip".
std::string agentMemberName(const std::string& agentPath);

/// The members for `options`, in archive order: the bundle, the URL file,
/// the agent if any, then each extra file. Refuses two members of one name
/// and extra files whose base name is empty.
Status payloadMembers(const PackOptions& options, std::vector<PayloadMember>* members);

}  // namespace mksetup
