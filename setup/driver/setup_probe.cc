// Test-only helper program: runs one installer function inside a process of
// its own, so tests can place the executable wherever they need.
//   setup_probe path          writes executablePath() to standard output
//   setup_probe extract DIR   writes extractPayload(DIR) to standard output
//   setup_probe unpack-into-cache ARCHIVE CACHEROOT
//                             writes unpackAgentIntoCache's result (1 or 0)

#include <cstdio>
#include <cstring>
#include <string>

#include "setup/cache/agent_staging.h"
#include "setup/driver/executable_path.h"
#include "setup/driver/message_sink.h"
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
  if (argc == 4 && std::strcmp(argv[1], "unpack-into-cache") == 0) {
    std::printf("%d", setup::unpackAgentIntoCache(argv[2], argv[3], setup::consoleMessageSink));
    return 0;
  }
  std::fprintf(stderr,
               "usage: setup_probe path | extract DIR | unpack-into-cache ARCHIVE CACHEROOT\n");
  return 2;
}
