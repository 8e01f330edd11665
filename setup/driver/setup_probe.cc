// Test-only helper program: runs one installer function inside a process of
// its own, so tests can place the executable wherever they need.
//   setup_probe path          writes executablePath() to standard output
//   setup_probe extract DIR   writes extractPayload(DIR) to standard output

#include <cstdio>
#include <cstring>
#include <string>

#include "setup/driver/executable_path.h"
#include "setup/payload/payload_extraction.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "path") == 0) {
    const std::string path = setup::executablePath();
    std::fwrite(path.data(), 1, path.size(), stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "extract") == 0) {
    std::printf("%d", setup::extractPayload(argv[2]));
    return 0;
  }
  std::fprintf(stderr, "usage: setup_probe path | setup_probe extract DIR\n");
  return 2;
}
