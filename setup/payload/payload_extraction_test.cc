#include "setup/payload/payload_extraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup/driver/scoped_env_var.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::ScopedEnvVar;

// Puts an executable script named `name` into `dir`.
void writeScript(const std::string& dir, const std::string& name, const std::string& body) {
  ASSERT_TRUE(testsupport::writeFile(dir + "/" + name, "#!/bin/sh\n" + body, 0755));
}

// An executable with a ZIP payload appended, like a packed installer: the
// probe program followed by an archive of bundle.zip and installAgentURL.txt.
void writeInstallerWithPayload(const std::string& path, const testsupport::ScopedTempDir& work) {
  ASSERT_TRUE(testsupport::writeFile(work.file("bundle.zip"), "bundle bytes"));
  ASSERT_TRUE(testsupport::writeFile(work.file("installAgentURL.txt"), "https://x.test/a.zip"));
  testsupport::ProcessOptions options;
  options.workingDir = work.path();
  const auto zipped = testsupport::runProcess(
      {"zip", "-q", "payload.zip", "bundle.zip", "installAgentURL.txt"}, options);
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(testsupport::writeFile(path,
                                     testsupport::readFile(testsupport::binPath("setup_probe")) +
                                         testsupport::readFile(work.file("payload.zip")),
                                     0755));
}

TEST(ExtractPayloadTest, PathsWithBlanksAndQuotesCannotChangeTheCommand) {
  testsupport::ScopedTempDir dir, work;
  // Both the executable's own path and the destination carry shell syntax;
  // were either split or expanded, `touch` would leave a file behind.
  const std::string hostile = "a b'c\"d;touch pwned;$(touch pwned2)`touch pwned3`";
  const std::string installer = dir.path() + "/" + hostile + "/setup " + hostile;
  const std::string destination = dir.path() + "/dest " + hostile;
  writeInstallerWithPayload(installer, work);
  ASSERT_TRUE(std::filesystem::create_directory(destination));

  testsupport::ProcessOptions options;
  options.workingDir = dir.path();
  const auto result = testsupport::runProcess({installer, "extract", destination}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "0");
  EXPECT_EQ(testsupport::listDirectory(destination),
            (std::vector<std::string>{"bundle.zip", "installAgentURL.txt"}));
  EXPECT_EQ(testsupport::readFile(destination + "/installAgentURL.txt"), "https://x.test/a.zip");
  for (const char* injected : {"pwned", "pwned2", "pwned3"})
    EXPECT_FALSE(testsupport::pathExists(dir.file(injected))) << injected;
}

TEST(ExtractPayloadTest, EveryNormalEndOfTheCommandCountsAsSuccess) {
  testsupport::ScopedTempDir fakeBin, destination;
  writeScript(fakeBin.path(), "unzip", "exit 2\n");
  struct Case {
    std::string what;
    std::string path;
  };
  const std::vector<Case> cases = {
      // This test program carries no payload: unzip ends with its error code.
      {"executable without an appended archive", std::string(std::getenv("PATH"))},
      {"unzip not on the search path", destination.path()},
      {"unzip ends with an error code", fakeBin.path()},
  };
  for (const auto& c : cases) {
    ScopedEnvVar path("PATH", c.path);
    EXPECT_EQ(extractPayload(destination.path()), 0) << c.what;
  }
  EXPECT_TRUE(testsupport::listDirectory(destination.path()).empty());
}

TEST(ExtractPayloadTest, InterruptedUnpackingFails) {
  testsupport::ScopedTempDir fakeBin, destination;
  // What an interrupt from the terminal does: the shell and unzip both end by SIGINT.
  writeScript(fakeBin.path(), "unzip", "kill -INT $PPID $$\nsleep 5\n");
  ScopedEnvVar path("PATH", fakeBin.path() + ":" + std::getenv("PATH"));
  EXPECT_EQ(extractPayload(destination.path()), kPayloadExtractionFailed);
}

}  // namespace
}  // namespace setup
