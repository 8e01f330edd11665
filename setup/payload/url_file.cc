/*
 * Reads the install agent URL as the first line of a file: a missing file means no URL, and a file
 * that cannot be opened is also reported.
 */
#include "setup/payload/url_file.h"

#include <sys/stat.h>

#include <cstdio>

namespace setup {

std::string readInstallAgentUrl(const std::string& path, MessageSink sink) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::string();
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    sink("Failed to open install agent URL file", true);
    return std::string();
  }
  std::string line;
  // Reads byte by byte up to the first line feed or end of file, so NUL bytes, carriage returns
  // and trailing blanks all stay in the result.
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
    line += static_cast<char>(c);
  std::fclose(file);
  return line;
}

}  // namespace setup
