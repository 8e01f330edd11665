// readInstallAgentUrl reads the first line of a file that arrives inside the
// payload. Whatever the file holds, the URL is exactly its bytes before the
// first line feed: carriage returns, NUL bytes and any other byte included.
// A readable file never produces a message.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_directory.h"
#include "setup/payload/url_file.h"

namespace {

std::string messages;

void recordingSink(const std::string& message, bool) { messages += message + "\n"; }

const std::string& urlFilePath() {
  static const std::string path = fuzz::scratchDirectory() + "/installAgentURL.txt";
  return path;
}

void writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  // A fresh file each time: truncating one that holds data makes ext4 flush
  // it on close, which slows the run a hundredfold.
  unlink(path.c_str());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    fuzz::failCheck("cannot write the URL file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = urlFilePath();
  writeWholeFile(path, data, size);
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string expected = content.substr(0, content.find('\n'));

  messages.clear();
  const std::string url = setup::readInstallAgentUrl(path, recordingSink);
  fuzz::checkEqual("the URL is the first line, byte for byte", expected, url);
  fuzz::checkEqual("a readable URL file produces no message", "", messages);
  return 0;
}
