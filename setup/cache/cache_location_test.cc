/*
 * Tests for the cache path helpers, each run under a scoped HOME or umask and a temporary folder.
 * They check how HOME becomes the cache root, that only the presence of the start script finds an
 * agent, and how makeDirectoryPath treats modes, existing levels, doubled separators,
 * non-directory levels, links and levels that cannot be created.
 */
#include "setup/cache/cache_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "setup/driver/scoped_env_var.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::ScopedEnvVar;

// The mask keeps the setuid, setgid and sticky bits as well. A failed stat returns 0, so a missing
// path matches none of the expected modes.
mode_t modeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class ScopedUmask {
 public:
  // umask returns the previous mask, which is stored here so the destructor can put it back.
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AgentCacheRootTest, FollowsHome) {
  struct Case {
    std::optional<std::string> home;
    std::string root;
  };
  const std::string rel = ".kestrel/app_installer_cache/Q1187e/korvex7/";
  // "x" is one character long, so no "/" is added; "/home/user//" already ends in "/", so it is
  // kept as it stands.
  const std::vector<Case> cases = {
      {std::nullopt, "/tmp/" + rel},
      {"", "/tmp/" + rel},
      {"/", "/" + rel},
      {"/home/user", "/home/user/" + rel},
      {"/home/user/", "/home/user/" + rel},
      {"/home/user//", "/home/user//" + rel},
      {"x", "x" + rel},
      {"xy", "xy/" + rel},
      {"/home/a user", "/home/a user/" + rel},
  };
  for (const auto& c : cases) {
    ScopedEnvVar home("HOME", c.home);
    EXPECT_EQ(agentCacheRoot(), c.root) << (c.home ? "HOME=" + *c.home : "HOME unset");
  }
}

TEST(InstallScriptPathTest, AddsOneSeparatorWhereNeeded) {
  EXPECT_EQ(installScriptPath("/home/u/installagent"), "/home/u/installagent/install");
  EXPECT_EQ(installScriptPath("/home/u/installagent/"), "/home/u/installagent/install");
  EXPECT_EQ(installScriptPath("/tmp/qzAb12Cd"), "/tmp/qzAb12Cd/install");
  // An empty folder gives the bare name with no separator.
  EXPECT_EQ(installScriptPath(""), "install");
}

TEST(FindUnpackedAgentTest, OnlyTheExistenceOfTheStartScriptCounts) {
  struct Case {
    std::string what;
    void (*prepare)(const std::string& agentFolder);
    bool found;
  };
  const std::vector<Case> cases = {
      {"no agent folder", [](const std::string&) {}, false},
      {"agent folder without install",
       [](const std::string& folder) { std::filesystem::create_directories(folder); }, false},
      {"install as a file",
       [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         testsupport::writeFile(folder + "/install", "#!/bin/sh\n");
       },
       true},
      {"install as a directory",
       [](const std::string& folder) { std::filesystem::create_directories(folder + "/install"); },
       true},
      {"install as a dangling link",
       [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink(folder + "/gone", folder + "/install");
       },
       false},
      {"something else only",
       [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         testsupport::writeFile(folder + "/install.sh", "");
       },
       false},
  };
  for (const auto& c : cases) {
    testsupport::ScopedTempDir home;
    ScopedEnvVar homeVariable("HOME", home.path());
    const std::string folder = agentCacheRoot() + "installagent";
    c.prepare(folder);
    EXPECT_EQ(findUnpackedAgent(), c.found ? folder + "/" : "") << c.what;
  }
}

TEST(MakeDirectoryPathTest, CreatesMissingLevelsWithTheGivenMode) {
  testsupport::ScopedTempDir dir;
  // Umask 0 lets mkdir's 0700 and 0751 show up unchanged; otherwise the umask bits would clear
  // some of them.
  ScopedUmask noMask(0);
  ASSERT_EQ(mkdir(dir.file("kept").c_str(), 0751), 0);
  const std::string deep = dir.file("kept/new/newer/newest");
  EXPECT_EQ(makeDirectoryPath(deep, 0700), 0);
  // An existing level is only stat'ed and never chmod'ed, so its mode stays 0751.
  EXPECT_EQ(modeOf(dir.file("kept")), 0751u) << "an existing level keeps its mode";
  for (const std::string& path : {dir.file("kept/new"), dir.file("kept/new/newer"), deep})
    EXPECT_EQ(modeOf(path), 0700u) << path;
}

TEST(MakeDirectoryPathTest, ExistingPathChangesNothing) {
  testsupport::ScopedTempDir dir;
  std::filesystem::create_directories(dir.file("a/b"));
  ASSERT_EQ(chmod(dir.file("a").c_str(), 0755), 0);
  // 0511 differs from the 0700 requested below, so any change by makeDirectoryPath would show in
  // the modes.
  ASSERT_EQ(chmod(dir.file("a/b").c_str(), 0511), 0);
  EXPECT_EQ(makeDirectoryPath(dir.file("a/b"), 0700), 0);
  EXPECT_EQ(makeDirectoryPath(dir.file("a/b/"), 0700), 0);
  EXPECT_EQ(modeOf(dir.file("a")), 0755u);
  EXPECT_EQ(modeOf(dir.file("a/b")), 0511u);
}

TEST(MakeDirectoryPathTest, DoubledSeparatorsAreSteppedOver) {
  testsupport::ScopedTempDir dir;
  // dir.path() starts with "/", so this path starts with "//".
  const std::string path = "/" + dir.path() + "//one///two//";
  EXPECT_EQ(makeDirectoryPath(path, 0700), 0);
  EXPECT_TRUE(isDirectory(dir.file("one/two")));
  // The skipped empty components must not produce extra or oddly named entries; the listings show
  // exactly one folder at each level.
  EXPECT_EQ(testsupport::listDirectory(dir.path()), std::vector<std::string>{"one"});
  EXPECT_EQ(testsupport::listDirectory(dir.file("one")), std::vector<std::string>{"two"});
}

TEST(MakeDirectoryPathTest, StopsAtALevelThatIsNoDirectory) {
  struct Case {
    std::string what, file, path, notCreated;
  };
  // notCreated names the level just past the file; it must be missing, because the walk stops at
  // the first non-directory.
  const std::vector<Case> cases = {
      {"middle level is a file", "a/file", "a/file/b/c", "a/file/b"},
      {"last level is a file", "a/file", "a/file", ""},
      {"first level is a file", "file", "file/x", "file/x"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedTempDir dir;
    std::filesystem::create_directories(std::filesystem::path(dir.file(c.file)).parent_path());
    ASSERT_TRUE(testsupport::writeFile(dir.file(c.file), "not a directory"));
    // errno is cleared first, so ENOTDIR must come from this call.
    errno = 0;
    EXPECT_EQ(makeDirectoryPath(dir.file(c.path), 0700), -1) << c.what;
    EXPECT_EQ(errno, ENOTDIR) << c.what;
    if (!c.notCreated.empty()) {
      EXPECT_FALSE(testsupport::pathExists(dir.file(c.notCreated))) << c.what;
    }
  }
}

TEST(MakeDirectoryPathTest, LinkToADirectoryCountsAsADirectory) {
  testsupport::ScopedTempDir dir;
  std::filesystem::create_directories(dir.file("real"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"));
  // stat follows the link, so the link level passes as a directory and inner ends up inside real.
  EXPECT_EQ(makeDirectoryPath(dir.file("link/inner"), 0700), 0);
  EXPECT_TRUE(isDirectory(dir.file("real/inner")));
}

TEST(MakeDirectoryPathTest, UncreatableLevelsAreNotReported) {
  // /proc takes no new directories, from root neither.
  EXPECT_EQ(makeDirectoryPath("/proc/qz-cache-test/a/b", 0700), 0);
  EXPECT_FALSE(testsupport::pathExists("/proc/qz-cache-test"));
}

}  // namespace
}  // namespace setup
