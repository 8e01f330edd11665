#include "setup/download/entity_tag.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "setup/driver/constants.h"

namespace setup {

std::size_t captureEntityTag(char* data, std::size_t size, std::size_t count, void* buffer) {
  const std::size_t length = size * count;
  const std::size_t prefixLength = kEntityTagHeaderPrefix.size();
  // A line shorter than the prefix cannot match; never read past its end.
  if (length < prefixLength ||
      strncasecmp(data, kEntityTagHeaderPrefix.data(), prefixLength) != 0) {
    return length;
  }
  if (length + 1 > kEntityTagBufferSize) {
    std::fputs("Internal Error: HTTP header data longer than expected\n", stderr);
    std::fflush(stderr);
    return length;
  }
  // The line's last byte (its line feed) is dropped; a NUL inside the line
  // ends the copy early.
  char* tag = static_cast<char*>(buffer);
  std::memset(tag, 0, length + 1);
  for (std::size_t i = 0; i + 1 < length && data[i] != '\0'; ++i) tag[i] = data[i];
  return length;
}

std::string validatorPath(const std::string& cacheRoot) {
  // The cache root already ends in "/"; the doubled separator names the same file.
  return cacheRoot + std::string(kPathSeparator) + std::string(kValidatorFileName);
}

bool isValidatorCurrent(const std::string& cacheRoot, const std::string& tag) {
  if (tag.empty()) return false;
  const std::string path = validatorPath(cacheRoot);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string firstLine;
  std::getline(file, firstLine, '\n');
  return firstLine == tag;
}

void storeValidator(const std::string& cacheRoot, const std::string& tag) {
  if (tag.empty()) return;
  std::FILE* file = std::fopen(validatorPath(cacheRoot).c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(tag.data(), 1, tag.size(), file);
  std::fclose(file);
}

}  // namespace setup
