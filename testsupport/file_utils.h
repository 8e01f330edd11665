#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content, int mode = 0644);
bool pathExists(const std::string& path);
/// Names of the entries of a directory (without "." and ".."), sorted.
std::vector<std::string> listDirectory(const std::string& path);
/// Entries of /tmp whose names look like a work directory ("qz" + six characters).
std::vector<std::string> workDirectoriesInTmp();
/// Lines of a text (split at "\n"; a final line feed does not make an empty line).
std::vector<std::string> splitLines(const std::string& text);
/// The last `count` lines of a text (all of them when it has fewer), each
/// followed by a line feed.
std::string lastLines(const std::string& text, std::size_t count);

/// Paths of the build and source trees.
std::string binaryDir();
std::string sourceDir();
std::string binPath(const std::string& name);  // binaryDir()/bin/name

}  // namespace testsupport
