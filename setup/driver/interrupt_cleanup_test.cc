/*
 * Tests the signal cleanup on real folders. A mixed tree holding a symbolic link must be removed
 * without touching the link's target. Forked children that register folders and then raise SIGINT,
 * SIGTERM or SIGHUP must leave nothing registered behind and must die by that same signal. Empty
 * and oversized paths must be refused.
 */
#include "setup/driver/interrupt_cleanup.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testsupport::pathExists;
using testsupport::writeFile;

// Builds a mixed tree: nested folders (one without write permission), a large file, and 300 empty
// files side by side.
void makeTree(const std::string& root) {
  mkdir(root.c_str(), 0700);
  mkdir((root + "/a").c_str(), 0700);
  mkdir((root + "/a/b").c_str(), 0500);  // read-only folders still go
  writeFile(root + "/file", "x");
  writeFile(root + "/a/partial.zip", std::string(100000, 'z'));
  for (int i = 0; i < 300; ++i) writeFile(root + "/a/many" + std::to_string(i), "");
}

TEST(InterruptCleanupTest, RemovesATreeWithoutFollowingLinks) {
  testsupport::ScopedTempDir temp;
  const std::string outside = temp.file("outside");
  mkdir(outside.c_str(), 0700);
  writeFile(outside + "/keep", "keep");
  const std::string root = temp.file("work");
  makeTree(root);
  // The link points outside the tree, so removal must delete the link itself and keep
  // outside/keep.
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);

  removeTreeSignalSafe(root.c_str());

  EXPECT_FALSE(pathExists(root));
  EXPECT_TRUE(pathExists(outside + "/keep"));
}

// Each signal ends a child that registered a folder: the folder is gone and
// the child died by that same signal.
TEST(InterruptCleanupTest, SignalRemovesRegisteredFoldersAndEndsBySameSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    testsupport::ScopedTempDir temp;
    const std::string made = temp.file("made");
    const std::string registered = temp.file("registered");
    const std::string released = temp.file("released");
    makeTree(registered);
    makeTree(released);
    // The child does the registering, so its death by signal cannot take the test process with it;
    // `released` shows that unregistering stops removal.
    pid_t pid = fork();
    if (pid == 0) {
      std::string path = makeTemporaryDirectoryRemovedOnInterrupt(made + "XXXXXX");
      makeTree(path + "/inner");
      addInterruptCleanupPath(registered);
      addInterruptCleanupPath(released);
      removeInterruptCleanupPath(released);
      raise(sig);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(pathExists(registered)) << "signal " << sig;
    EXPECT_TRUE(pathExists(released)) << "signal " << sig;
    // mkdtemp replaced the XXXXXX, so any entry starting with "made" is a folder the signal should
    // have removed.
    for (const auto& name : testsupport::listDirectory(temp.path()))
      EXPECT_NE(name.rfind("made", 0), 0u) << name << " left behind, signal " << sig;
  }
}

TEST(InterruptCleanupTest, RefusesWhatItCannotHold) {
  EXPECT_FALSE(addInterruptCleanupPath(""));
  EXPECT_FALSE(addInterruptCleanupPath(std::string(5000, 'a')));
}

}  // namespace
}  // namespace setup
