/*
 * Checks the cache privacy rules against a cache built the way the installer builds it, under a
 * temporary HOME. The first test pins down which folders are judged for several bases; the fixture
 * then makes every level down to the agent folder with mode 0700. Each later test loosens one
 * level by mode, owner, symlink, absence or file type, and checks that checkCachePrivacy reports
 * that exact level with the exact message. Cases that share the fixture put the level back before
 * the next case, and changes of owner run only as root.
 */
#include "setup/cache/cache_privacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup/cache/cache_location.h"
#include "setup/driver/scoped_env_var.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

// An account that is not the test's own (nobody on Debian).
constexpr uid_t kOtherUser = 65534;

// The relative path ends in "/", so the function strips it from the root and cuts before each "/".
// The "x" base shows that the base is kept exactly as given, with no separator added.
TEST(CacheFoldersBelowBaseTest, ListsEveryLevelDownToTheAgentFolder) {
  const std::string rel = ".kestrel/app_installer_cache/Q1187e/korvex7/";
  struct Case {
    std::string root;
    std::string base;  // what comes before the relative path
  };
  // The bases are a home folder, the file system root, a bare prefix with no slash, and /tmp.
  for (const Case& c : std::vector<Case>{{"/home/user/" + rel, "/home/user/"},
                                         {"/" + rel, "/"},
                                         {"x" + rel, "x"},
                                         {"/tmp/" + rel, "/tmp/"}}) {
    // There are four "/" in rel, which gives four levels, and the agent folder is appended as the
    // fifth.
    const std::vector<std::string> expected = {
        c.base + ".kestrel",
        c.base + ".kestrel/app_installer_cache",
        c.base + ".kestrel/app_installer_cache/Q1187e",
        c.base + ".kestrel/app_installer_cache/Q1187e/korvex7",
        c.base + ".kestrel/app_installer_cache/Q1187e/korvex7/installagent",
    };
    EXPECT_EQ(cacheFoldersBelowBase(c.root), expected) << c.root;
  }
}

// A cache made the way the installer makes it, under a private HOME.
class CachePrivacyTest : public ::testing::Test {
 protected:
  // homeVariable_ is built before SetUp runs, so agentCacheRoot already sees the temporary HOME
  // and root_ lies inside it.
  void SetUp() override {
    root_ = agentCacheRoot();
    makeDirectoryPath(root_ + "installagent", 0700);
  }
  // Absolute path of a level named relative to HOME, such as level(kAgent) for the agent folder.
  std::string level(const std::string& relative) const { return home_.path() + "/" + relative; }

  // Declaration order matters: home_ exists before homeVariable_ reads its path, and HOME is
  // restored before the folder is removed.
  testsupport::ScopedTempDir home_;
  testhelp::ScopedEnvVar homeVariable_{"HOME", home_.path()};
  std::string root_;
};

// These are the levels the tests change; the level between kCache and kPlatform is never among
// them.
const char* const kKestrel = ".kestrel";
const char* const kCache = ".kestrel/app_installer_cache";
const char* const kPlatform = ".kestrel/app_installer_cache/Q1187e/korvex7";
const char* const kAgent = ".kestrel/app_installer_cache/Q1187e/korvex7/installagent";

// A passing check keeps the CachePrivacy defaults, so folder and message stay empty.
TEST_F(CachePrivacyTest, FreshCacheIsPrivate) {
  const CachePrivacy privacy = checkCachePrivacy(root_);
  EXPECT_TRUE(privacy.isPrivate) << privacy.message;
  EXPECT_EQ(privacy.folder, "");
  EXPECT_EQ(privacy.message, "");
}

// 01777 makes HOME writable by everyone, with the sticky bit set, but HOME is the base and not a
// level.
TEST_F(CachePrivacyTest, OtherUsersHomeModeIsNotJudged) {
  // Only the levels below the base are checked (the base may be /tmp itself).
  ASSERT_EQ(chmod(home_.path().c_str(), 01777), 0);
  EXPECT_TRUE(checkCachePrivacy(root_).isPrivate);
}

// 0770 and 0720 fail on group write alone, 0702 on others write alone, and 01777 shows that the
// sticky bit excuses nothing. In each case the reported folder is the one changed, even though
// deeper levels would pass.
TEST_F(CachePrivacyTest, WritableLevelIsNotPrivate) {
  struct Case {
    const char* level;
    mode_t mode;
  };
  for (const Case& c : std::vector<Case>{{kKestrel, 0770},
                                         {kKestrel, 01777},
                                         {kCache, 0720},
                                         {kPlatform, 0702},
                                         {kAgent, 0722},
                                         {kAgent, 0760}}) {
    ASSERT_EQ(chmod(level(c.level).c_str(), c.mode), 0);
    const CachePrivacy privacy = checkCachePrivacy(root_);
    // std::oct prints the mode in octal in the failure text.
    EXPECT_FALSE(privacy.isPrivate) << c.level << " " << std::oct << c.mode;
    EXPECT_EQ(privacy.folder, level(c.level));
    EXPECT_EQ(privacy.message, "The install agent cache " + level(c.level) +
                                   " is not private to this user; it is not used for this run.");
    // Putting each level back to 0700 keeps the cases independent, and the check after the loop
    // proves that every level was restored.
    ASSERT_EQ(chmod(level(c.level).c_str(), 0700), 0);
  }
  EXPECT_TRUE(checkCachePrivacy(root_).isPrivate);
}

// Only root may chown to another uid. Passing gid_t(-1) leaves the group unchanged, and each level
// goes back to geteuid() before the next one is tried.
TEST_F(CachePrivacyTest, LevelOwnedBySomeoneElseIsNotPrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  for (const char* relative : {kKestrel, kCache, kPlatform, kAgent}) {
    ASSERT_EQ(chown(level(relative).c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
    const CachePrivacy privacy = checkCachePrivacy(root_);
    EXPECT_FALSE(privacy.isPrivate) << relative;
    EXPECT_EQ(privacy.folder, level(relative));
    ASSERT_EQ(chown(level(relative).c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
  }
}

// The first level becomes a symlink to a folder in another temporary directory. lstat sees the
// link and stat sees its target.
TEST_F(CachePrivacyTest, LinkedLevelNeedsAPrivateTargetAndAnOwnLink) {
  testsupport::ScopedTempDir elsewhere;
  namespace fs = std::filesystem;
  // Move the real .kestrel away and link to it.
  const std::string target = elsewhere.file("kestrel");
  fs::rename(level(kKestrel), target);
  fs::create_directory_symlink(target, level(kKestrel));
  EXPECT_TRUE(checkCachePrivacy(root_).isPrivate) << "link and target are the user's own";

  // A writable target is reported under the link's path, because that is the folder being checked.
  ASSERT_EQ(chmod(target.c_str(), 0777), 0);
  EXPECT_EQ(checkCachePrivacy(root_).folder, level(kKestrel)) << "writable target";
  ASSERT_EQ(chmod(target.c_str(), 0700), 0);

  // lchown changes the link itself and chown follows it to the target. Handing the link back to
  // uid 0 restores it, since the test runs as root here.
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(level(kKestrel).c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(checkCachePrivacy(root_).folder, level(kKestrel)) << "link of someone else";
    ASSERT_EQ(lchown(level(kKestrel).c_str(), 0, static_cast<gid_t>(-1)), 0);
    // The link is the user's again, so the link check passes and the failure comes from the
    // target's owner.
    ASSERT_EQ(chown(target.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(checkCachePrivacy(root_).folder, level(kKestrel)) << "target of someone else";
  }
}

// Concurrent runs of one user remove the agent folder before each download:
// below private levels only this user can make it again, so its absence is
// fine. A missing first level cannot be judged (its parent is not ours).
TEST_F(CachePrivacyTest, MissingLevelIsPrivateOnlyBelowALevelThatPassed) {
  namespace fs = std::filesystem;
  // A missing agent folder passes. With every level below the first gone, the walk returns private
  // at the first missing level after the first one.
  fs::remove_all(level(kAgent));
  EXPECT_TRUE(checkCachePrivacy(root_).isPrivate) << "agent folder missing";
  fs::remove_all(level(kCache));
  EXPECT_TRUE(checkCachePrivacy(root_).isPrivate) << "levels below .kestrel missing";
  // A public first level fails before the walk reaches anything missing. Absence is excused only
  // below a level that passed.
  ASSERT_EQ(chmod(level(kKestrel).c_str(), 0777), 0);
  EXPECT_EQ(checkCachePrivacy(root_).folder, level(kKestrel)) << "missing below a public level";
  // With the first level gone, lstat fails with ENOENT and strerror's text goes into the message.
  fs::remove_all(level(kKestrel));
  const CachePrivacy privacy = checkCachePrivacy(root_);
  EXPECT_FALSE(privacy.isPrivate);
  EXPECT_EQ(privacy.message, "The install agent cache " + level(kKestrel) +
                                 " cannot be checked (No such file or directory); it is not "
                                 "used for this run.");
}

// A regular file fails the directory test of lstat. A dangling link passes the link-owner test,
// but stat of its target fails with ENOENT. A link to a file passes the owner test, and then its
// target is not a folder.
TEST_F(CachePrivacyTest, NonFolderLevelCannotBeShownPrivate) {
  namespace fs = std::filesystem;
  struct Case {
    std::string what;
    void (*replaceAgentFolder)(const std::string& path);
    std::string why;
  };
  const std::vector<Case> cases = {
      {"regular file", [](const std::string& path) { testsupport::writeFile(path, "x"); },
       "is not a folder"},
      {"dangling link",
       [](const std::string& path) { fs::create_symlink(path + "-gone", path); },
       "cannot be checked (No such file or directory)"},
      {"link to a file",
       [](const std::string& path) {
         // The file sits beside the agent path, so removing the link later leaves it in place.
         testsupport::writeFile(path + "-file", "x");
         fs::create_symlink(path + "-file", path);
       },
       "is not a folder"},
  };
  for (const auto& c : cases) {
    fs::remove_all(level(kAgent));
    c.replaceAgentFolder(level(kAgent));
    const CachePrivacy privacy = checkCachePrivacy(root_);
    EXPECT_FALSE(privacy.isPrivate) << c.what;
    EXPECT_EQ(privacy.message, "The install agent cache " + level(kAgent) + " " + c.why +
                                   "; it is not used for this run.")
        << c.what;
    // This removes the file or link itself and never a link's target, so the agent path is left
    // missing after the loop.
    fs::remove(level(kAgent));
  }
}

}  // namespace
}  // namespace setup
