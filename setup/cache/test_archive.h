#pragma once

// Test-only: builds small agent archives with the real zip program.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup::testhelp {

using ArchiveMembers = std::vector<std::pair<std::string, std::string>>;

/// Writes a ZIP archive at the absolute path `zipPath` holding `members`
/// (name, content) in the given order. Members are stored uncompressed, so a
/// test can find a member's bytes in the archive and damage them.
inline bool writeZipArchive(const std::string& zipPath, const ArchiveMembers& members) {
  testsupport::ScopedTempDir scratch;
  std::vector<std::string> command = {"zip", "-q", "-0", "-X", zipPath};
  for (const auto& [name, content] : members) {
    const std::filesystem::path file = std::filesystem::path(scratch.path()) / name;
    std::filesystem::create_directories(file.parent_path());
    if (!testsupport::writeFile(file.string(), content, 0755)) return false;
    command.push_back(name);
  }
  testsupport::ProcessOptions options;
  options.workingDir = scratch.path();
  return testsupport::runProcess(command, options).exitCode == 0;
}

/// An agent archive whose start script `install` holds `marker` as a comment,
/// so a test can tell which archive an agent came from.
inline bool writeAgentArchive(const std::string& zipPath, const std::string& marker) {
  return writeZipArchive(zipPath, {{"install", "#!/bin/sh\n# " + marker + "\nexit 0\n"},
                                   {"lib/agent.dat", "agent data " + marker}});
}

/// Flips the bytes of the first occurrence of `text` in the file at `path`.
inline bool damageBytes(const std::string& path, const std::string& text) {
  std::string bytes = testsupport::readFile(path);
  const auto at = bytes.find(text);
  if (at == std::string::npos) return false;
  for (std::size_t i = at; i < at + text.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  return testsupport::writeFile(path, bytes, 0644);
}

// Writes `folder`/unzip: a stand-in that puts a start script into the folder
// after -d and then fails, as an unpack cut off half way would.
inline bool writeHalfUnpackingUnzip(const std::string& folder) {
  return testsupport::writeFile(folder + "/unzip",
                                "#!/bin/sh\nwhile [ \"$1\" != -d ]; do shift; done\n"
                                "echo 'exit 0' > \"$2/install\"\nexit 1\n",
                                0755);
}

}  // namespace setup::testhelp
