#include "setup/driver/executable_path.h"

#include <unistd.h>

#include <vector>

namespace setup {

std::string executablePath() {
  // readlink does not say whether it cut the target, so grow the buffer until
  // the target fits with room to spare.
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string directoryOf(const std::string& path) {
  auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path;
  return path.substr(0, cut);
}

std::string executableDirectory() {
  std::string path = executablePath();
  if (path.empty()) return path;
  return directoryOf(path);
}

}  // namespace setup
