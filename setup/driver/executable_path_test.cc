#include "setup/driver/executable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

TEST(DirectoryOfTest, CutsAtTheLastSlashOrBackslash) {
  struct Case {
    std::string path, directory;
  };
  const std::vector<Case> cases = {
      {"/opt/inst/setup", "/opt/inst"},
      {"/setup", ""},
      {"/opt/inst/", "/opt/inst"},
      {"/opt/in\\st/setup", "/opt/in\\st"},
      {"/opt/inst/se\\tup", "/opt/inst/se"},
      {"setup", "setup"},
      {"", ""},
      {"//", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(directoryOf(c.path), c.directory) << c.path;
}

// A path of exactly `length` bytes below `base`, made of directory levels
// that each stay well inside the 255-byte name limit.
std::string pathOfLength(const std::string& base, std::size_t length) {
  std::string path = base;
  while (length - path.size() > 201) path += "/" + std::string(150, 'd');
  return path + "/" + std::string(length - path.size() - 1, 'p');
}

// Copies the probe program to `path` and runs it there.
std::string executablePathSeenAt(const std::string& path) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(testsupport::binPath("setup_probe"), path);
  const auto result = testsupport::runProcess({path, "path"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

TEST(ExecutablePathTest, ReturnsTheWholePathWhateverItsLength) {
  // 1023 bytes was once the limit of the buffer: test both sides of it and
  // paths far beyond.
  for (std::size_t length : {1022u, 1023u, 1024u, 2048u, 4000u}) {
    testsupport::ScopedTempDir dir;
    const std::string path = pathOfLength(dir.path(), length);
    ASSERT_EQ(path.size(), length);
    EXPECT_EQ(executablePathSeenAt(path), path) << "length " << length;
  }
}

TEST(ExecutablePathTest, KeepsBlanksQuotesAndBackslashesOfThePath) {
  testsupport::ScopedTempDir dir;
  const std::string path = dir.path() + "/a b'c\"d\\e$f/setup probe";
  EXPECT_EQ(executablePathSeenAt(path), path);
}

}  // namespace
}  // namespace setup
