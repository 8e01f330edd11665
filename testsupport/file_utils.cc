/*
 * Small file and text helpers for the tests. Each works on a path directly and reports trouble
 * only through its result: false from writeFile, empty text or lists elsewhere.
 */
#include "testsupport/file_utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testsupport {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool writeFile(const std::string& path, const std::string& content, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    // Checked again after writing, so a failed write returns false before chmod runs.
    if (!out) return false;
  }
  // chmod runs after the stream has closed, so the file ends with exactly `mode` whatever the
  // umask gave it at creation. A file that already existed also gets the new mode here.
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool pathExists(const std::string& path) {
  struct stat info;
  // Uses lstat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  // With the error_code form, a missing or unreadable directory yields an empty list instead of an
  // exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> workDirectoriesInTmp() {
  std::vector<std::string> found;
  for (const auto& name : listDirectory("/tmp"))
    if (name.size() == 8 && name.compare(0, 2, "qz") == 0) found.push_back("/tmp/" + name);
  return found;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // Stops at the end of the text, so "a\n" gives {"a"}, "" gives nothing, and "\n\n" gives two
  // empty lines.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string lastLines(const std::string& text, std::size_t count) {
  const std::vector<std::string> lines = splitLines(text);
  std::string tail;
  // Starts `count` lines from the end; for example, 5 lines with count 2 start at index 3.
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    tail += lines[i] + "\n";
  return tail;
}

// QZ_BINARY_DIR and QZ_SOURCE_DIR must be defined when this file is compiled.
std::string binaryDir() { return QZ_BINARY_DIR; }
std::string sourceDir() { return QZ_SOURCE_DIR; }
std::string binPath(const std::string& name) { return binaryDir() + "/bin/" + name; }

}  // namespace testsupport
