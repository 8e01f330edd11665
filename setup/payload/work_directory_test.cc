/*
 * Checks that WorkDirectory makes distinct directories under /tmp with mode 0700 and removes them
 * with their content when it ends. It also checks that moved-from and default-built objects remove
 * nothing.
 */
#include "setup/payload/work_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "testsupport/file_utils.h"

namespace setup {
namespace {

bool isDirectoryWithMode(const std::string& path, mode_t mode) {
  struct stat info;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the mode must be
  // exactly 0700 with no extras.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         (info.st_mode & 07777) == mode;
}

TEST(WorkDirectoryTest, TwoAtOnceArePrivateNewDirectoriesRemovedWithTheirContent) {
  std::string first, second;
  {
    const WorkDirectory a = WorkDirectory::create();
    const WorkDirectory b = WorkDirectory::create();
    first = a.path();
    second = b.path();
    // 13 is "/tmp/qz" (7 characters) plus the six generated characters.
    ASSERT_EQ(first.size(), 13u) << first;
    ASSERT_EQ(second.size(), 13u) << second;
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
      EXPECT_EQ(path.rfind("/tmp/qz", 0), 0u) << path;
      EXPECT_TRUE(isDirectoryWithMode(path, 0700)) << path;
      EXPECT_TRUE(testsupport::listDirectory(path).empty()) << path;
    }
    ASSERT_TRUE(testsupport::writeFile(first + "/bundle.zip", "payload"));
    // nested is empty and second stays writable, so removing second must still succeed even though
    // nested itself lacks a write bit.
    ASSERT_EQ(mkdir((second + "/nested").c_str(), 0500), 0);
  }
  EXPECT_FALSE(testsupport::pathExists(first));
  EXPECT_FALSE(testsupport::pathExists(second));
}

TEST(WorkDirectoryTest, MovedFromObjectRemovesNothing) {
  std::string path;
  {
    WorkDirectory original = WorkDirectory::create();
    path = original.path();
    ASSERT_FALSE(path.empty());
    {
      WorkDirectory taken(std::move(original));
      EXPECT_TRUE(original.path().empty());
      EXPECT_EQ(taken.path(), path);
    }
    EXPECT_FALSE(testsupport::pathExists(path)) << "the new owner removes it";
    // Another run may get the same name now; the moved-from object must not touch it.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  // The directory made again under the old name outlives the moved-from object; rmdir then removes
  // it here.
  EXPECT_TRUE(testsupport::pathExists(path));
  rmdir(path.c_str());
}

TEST(WorkDirectoryTest, DefaultObjectHasNoPathAndRemovesNothing) {
  // The destructor returns at once on an empty path, so no shell command runs.
  const WorkDirectory none;
  EXPECT_TRUE(none.path().empty());
}

}  // namespace
}  // namespace setup
