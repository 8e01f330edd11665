/*
 * Checks that the path reaches rm as one shell word even when it holds blanks, quotes or ";", and
 * that no command runs at all when stat finds nothing.
 */
#include "setup/payload/path_removal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "setup/driver/scoped_env_var.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

TEST(RemovePathIfPresentTest, RemovesFilesAndTreesGivenAsOneWord) {
  testsupport::ScopedTempDir dir;
  namespace fs = std::filesystem;
  const std::string tree = dir.file("agent folder 'x' $HOME");
  fs::create_directories(tree + "/nested/deeper");
  ASSERT_TRUE(testsupport::writeFile(tree + "/nested/deeper/install", "#!/bin/sh\n"));
  // "agent" is the first word of the tree's name, so splitting that name at its blank would have
  // removed this sibling.
  ASSERT_TRUE(testsupport::writeFile(dir.file("agent"), "sibling that a split word would hit"));
  // Unquoted, the ";" would end rm's command and start a second one.
  ASSERT_TRUE(testsupport::writeFile(dir.file("file;rm -rf x"), ""));

  removePathIfPresent(tree);
  removePathIfPresent(dir.file("file;rm -rf x"));
  EXPECT_FALSE(testsupport::pathExists(tree));
  EXPECT_FALSE(testsupport::pathExists(dir.file("file;rm -rf x")));
  EXPECT_TRUE(testsupport::pathExists(dir.file("agent")));
}

TEST(RemovePathIfPresentTest, RunsNoCommandWhenStatFindsNothing) {
  testsupport::ScopedTempDir dir, fakeBin;
  // A recording rm first on the search path shows whether a command ran.
  ASSERT_TRUE(testsupport::writeFile(fakeBin.file("rm"),
                                     "#!/bin/sh\necho \"$@\" >> " + fakeBin.file("calls") + "\n",
                                     0755));
  // lstat sees this dangling link, but stat follows it to nothing, so removePathIfPresent has to
  // skip it.
  ASSERT_EQ(symlink(dir.file("missing-target").c_str(), dir.file("dangling").c_str()), 0);
  {
    // Putting fakeBin first makes its recording rm the one the shell finds.
    testhelp::ScopedEnvVar path("PATH", fakeBin.path() + ":" + std::getenv("PATH"));
    removePathIfPresent(dir.file("missing"));
    removePathIfPresent(dir.file("dangling"));
  }
  EXPECT_FALSE(testsupport::pathExists(fakeBin.file("calls")));
  // The link survives, which shows that stat, not lstat, made the decision.
  EXPECT_TRUE(testsupport::pathExists(dir.file("dangling")));
}

}  // namespace
}  // namespace setup
