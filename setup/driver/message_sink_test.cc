/*
 * Checks that the console sink writes each message byte for byte, plus one line feed, to the
 * chosen stream only, and flushes on its own. Each case points standard output and error at files
 * at descriptor level, calls the sink, restores both descriptors, then reads the files back.
 */
#include "setup/driver/message_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

// Points file descriptor `fd` at a file for the life of the object.
class RedirectedDescriptor {
 public:
  // saved_ keeps a duplicate of the original descriptor so the destructor can point fd back at it;
  // the file's own descriptor is closed once fd refers to it.
  RedirectedDescriptor(int fd, const std::string& path) : fd_(fd), saved_(dup(fd)) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd_);
    close(file);
  }
  ~RedirectedDescriptor() {
    dup2(saved_, fd_);
    close(saved_);
  }
  RedirectedDescriptor(const RedirectedDescriptor&) = delete;
  RedirectedDescriptor& operator=(const RedirectedDescriptor&) = delete;

 private:
  int fd_;
  int saved_;
};

struct StreamBytes {
  std::string out;
  std::string err;
};

StreamBytes bytesWrittenBySink(const std::string& message, bool isError) {
  testsupport::ScopedTempDir dir;
  // Earlier buffered output is flushed first so it reaches the real streams, not these files.
  std::fflush(stdout);
  std::fflush(stderr);
  {
    RedirectedDescriptor out(STDOUT_FILENO, dir.file("out"));
    RedirectedDescriptor err(STDERR_FILENO, dir.file("err"));
    consoleMessageSink(message, isError);
    // No flush here: the sink must have flushed on its own.
  }
  return {testsupport::readFile(dir.file("out")), testsupport::readFile(dir.file("err"))};
}

TEST(ConsoleMessageSinkTest, WritesMessageAndLineFeedToTheChosenStreamOnly) {
  struct Case {
    std::string message;
    bool isError;
    std::string out, err;
  };
  // Empty messages still give a lone line feed, inner and trailing line feeds are kept, and a NUL
  // byte passes through because the sink writes by size.
  const std::vector<Case> cases = {
      {"Installation failed.", true, "", "Installation failed.\n"},
      {"informational", false, "informational\n", ""},
      {"", true, "", "\n"},
      {"", false, "\n", ""},
      {"first\n\nthird", true, "", "first\n\nthird\n"},
      {"trailing\n", true, "", "trailing\n\n"},
      {std::string("nul\0inside", 10), true, "", std::string("nul\0inside\n", 11)},
  };
  for (const auto& c : cases) {
    const StreamBytes written = bytesWrittenBySink(c.message, c.isError);
    EXPECT_EQ(written.out, c.out) << c.message;
    EXPECT_EQ(written.err, c.err) << c.message;
  }
}

}  // namespace
}  // namespace setup
