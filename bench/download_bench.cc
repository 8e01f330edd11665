// download_bench URL TARGET: fetches URL into TARGET with the installer's
// transfer code, bypassing the per-user cache, and exits 0 on success. Any
// message of the transfer goes to standard error. The caller times the whole
// process and reads its peak memory.

#include <cstdio>
#include <string>

#include "setup/download/download_transfer.h"

namespace {

void printMessage(const std::string& message, bool /*isError*/) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_bench URL TARGET\n");
    return 2;
  }
  return setup::downloadFile(argv[1], argv[2], printMessage, setup::CacheUse::kBypassed) ? 0 : 1;
}
