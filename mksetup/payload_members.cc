/*
 * Settles each payload member's name and source. The bundle and the URL file get fixed names, the
 * agent a name of the InstallAgent_ shape or a fixed one, and each extra file its base name. Any
 * name used twice is refused.
 */
#include "mksetup/payload_members.h"

#include <set>

namespace mksetup {
namespace {

constexpr const char* kBundleMember = "bundle.zip";
constexpr const char* kUrlMember = "installAgentURL.txt";
constexpr const char* kAgentMember = "InstallAgent.zip";
constexpr std::string_view kAgentPrefix = "InstallAgent_";
constexpr std::string_view kAgentSuffix = ".zip";

// Splits only on '/'; a path ending in '/' gives an empty name, which payloadMembers refuses.
std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string agentMemberName(const std::string& agentPath) {
  const std::string name = baseName(agentPath);
  // The shortest accepted name is "InstallAgent_.zip", 13 + 4 = 17 characters. Matching is
  // case-sensitive, so ".ZIP" falls back to the fixed name.
  const bool ownName = name.size() >= kAgentPrefix.size() + kAgentSuffix.size() &&
                       name.starts_with(kAgentPrefix) && name.ends_with(kAgentSuffix);
  return ownName ? name : kAgentMember;
}

Status payloadMembers(const PackOptions& options, std::vector<PayloadMember>* members) {
  // Members are appended to whatever *members already holds. On an error return, the members
  // appended so far stay in it.
  members->push_back({kBundleMember, options.bundle, ""});
  members->push_back({kUrlMember, "", options.url});
  if (!options.agent.empty())
    members->push_back({agentMemberName(options.agent), options.agent, ""});
  for (const std::string& path : options.extraFiles) {
    const std::string name = baseName(path);
    if (name.empty() || name == "." || name == "..")
      return Status::error("--add " + path + ": not a file name");
    members->push_back({name, path, ""});
  }
  // Checked after the list is complete, so the first clash in archive order is reported. Example:
  // --add /x/bundle.zip clashes with the bundle member.
  std::set<std::string> names;
  for (const PayloadMember& member : *members) {
    if (!names.insert(member.name).second)
      return Status::error("two payload members would be named " + member.name);
  }
  return Status::ok();
}

}  // namespace mksetup
