#include "fuzz/scratch_directory.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace fuzz {

const std::string& scratchDirectory() {
  // Never destroyed: the exit handler below runs after static destructors
  // registered later than it, and still needs the path.
  static const std::string& path = *new std::string([] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/qzfuzzXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) failCheck("cannot create a scratch directory");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDirectory(), ignored);
    });
    return std::string(name.data());
  }());
  return path;
}

}  // namespace fuzz
