#include "setup/cache/agent_staging.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "setup/cache/cache_location.h"
#include "setup/cache/test_archive.h"
#include "setup/driver/scoped_env_var.h"
#include "setup/driver/test_sink.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::CapturedMessages;
namespace fs = std::filesystem;

const char* const kUnzipFailed = "Failed to unzip the install agent";

// A cache under a private HOME, prepared as the installer leaves it before
// unpacking: all levels made, the agent folder empty.
class AgentStagingTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = agentCacheRoot();
    agentFolder_ = root_ + "installagent";
    makeDirectoryPath(agentFolder_, 0700);
    ASSERT_TRUE(testhelp::writeAgentArchive(archive_.file("InstallAgent.zip"), "new"));
  }

  std::string archive() const { return archive_.file("InstallAgent.zip"); }
  std::string agentMarker() const { return testsupport::readFile(agentFolder_ + "/lib/agent.dat"); }

  // Puts a complete older agent into the agent folder.
  void installOldAgent() {
    ASSERT_TRUE(testsupport::writeFile(agentFolder_ + "/install", "#!/bin/sh\n# old\n"));
    fs::create_directories(agentFolder_ + "/lib");
    ASSERT_TRUE(testsupport::writeFile(agentFolder_ + "/lib/agent.dat", "agent data old"));
    ASSERT_TRUE(testsupport::writeFile(agentFolder_ + "/old-only.txt", "old"));
  }

  // Whatever the run left in the cache root besides the agent folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& name : testsupport::listDirectory(root_))
      if (name != "installagent") names.push_back(name);
    return names;
  }

  testsupport::ScopedTempDir home_, archive_;
  testhelp::ScopedEnvVar homeVariable_{"HOME", home_.path()};
  std::string root_, agentFolder_;
};

// What may stand at the agent folder's name when a run gets there.
struct AgentFolderCase {
  std::string what;
  void (*prepare)(AgentStagingTest& test);
};
const std::vector<AgentFolderCase> kAgentFolderCases = {
    {"empty agent folder", [](AgentStagingTest&) {}},
    {"no agent folder", [](AgentStagingTest& t) { fs::remove(t.agentFolder_); }},
    {"older agent", [](AgentStagingTest& t) { t.installOldAgent(); }},
    {"a file at the agent folder's name",
     [](AgentStagingTest& t) {
       fs::remove(t.agentFolder_);
       testsupport::writeFile(t.agentFolder_, "x");
     }},
    {"a link to a folder elsewhere",
     [](AgentStagingTest& t) {
       fs::remove(t.agentFolder_);
       fs::create_directories(t.archive_.file("linked"));
       testsupport::writeFile(t.archive_.file("linked/keep"), "untouched");
       fs::create_directory_symlink(t.archive_.file("linked"), t.agentFolder_);
     }},
};

TEST_F(AgentStagingTest, UnpacksIntoAPrivateAgentFolderWhateverStoodThere) {
  for (const auto& c : kAgentFolderCases) {
    fs::remove_all(agentFolder_);
    makeDirectoryPath(agentFolder_, 0700);
    c.prepare(*this);
    CapturedMessages messages;
    EXPECT_TRUE(unpackAgentIntoCache(archive(), root_, testhelp::capturingSink)) << c.what;
    EXPECT_TRUE(messages.texts().empty()) << c.what;
    EXPECT_EQ(findUnpackedAgent(), agentFolder_ + "/") << c.what;
    EXPECT_EQ(agentMarker(), "agent data new") << c.what;
    EXPECT_EQ(testsupport::listDirectory(agentFolder_),
              (std::vector<std::string>{"install", "lib"}))
        << c.what;
    struct stat info;
    ASSERT_EQ(lstat(agentFolder_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
  EXPECT_EQ(testsupport::readFile(archive_.file("linked/keep")), "untouched");
}

// An unpack that breaks off after the start script was written must not leave
// that start script where a later run would trust it.
TEST_F(AgentStagingTest, UnpackThatFailsHalfWayLeavesTheAgentFolderAsItWas) {
  // A real archive whose second member is damaged: unzip writes `install`,
  // then fails on the data file.
  ASSERT_TRUE(testhelp::damageBytes(archive(), "agent data new"));
  CapturedMessages messages;
  EXPECT_FALSE(unpackAgentIntoCache(archive(), root_, testhelp::capturingSink));
  EXPECT_EQ(messages.texts(), std::vector<std::string>{kUnzipFailed});
  EXPECT_EQ(findUnpackedAgent(), "");
  EXPECT_TRUE(testsupport::listDirectory(agentFolder_).empty());
  EXPECT_TRUE(leftovers().empty());

  installOldAgent();
  EXPECT_FALSE(unpackAgentIntoCache(archive(), root_, testhelp::capturingSink));
  EXPECT_EQ(agentMarker(), "agent data old");
  EXPECT_TRUE(testsupport::pathExists(agentFolder_ + "/old-only.txt"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AgentStagingTest, UnzipThatWritesTheStartScriptAndFailsLeavesNoAgent) {
  testsupport::ScopedTempDir fakeBin;
  ASSERT_TRUE(testhelp::writeHalfUnpackingUnzip(fakeBin.path()));
  testhelp::ScopedEnvVar path("PATH", fakeBin.path() + ":" + std::getenv("PATH"));
  CapturedMessages messages;
  EXPECT_FALSE(unpackAgentIntoCache(archive(), root_, testhelp::capturingSink));
  EXPECT_EQ(messages.texts(), std::vector<std::string>{kUnzipFailed});
  EXPECT_EQ(findUnpackedAgent(), "");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AgentStagingTest, TerminationDuringTheUnpackRemovesTheStagingFolder) {
  testsupport::ScopedTempDir fakeBin;
  const std::string started = fakeBin.file("started");
  // Writes `install` into the folder after -d, says so, then takes its time.
  ASSERT_TRUE(testsupport::writeFile(
      fakeBin.file("unzip"),
      "#!/bin/sh\nwhile [ \"$1\" != -d ]; do shift; done\n"
      "echo 'exit 0' > \"$2/install\"\ntouch '" + started + "'\nsleep 3\n",
      0755));
  // The installer is a process of its own, as the signal handling expects.
  testsupport::ProcessOptions options;
  options.env["PATH"] = fakeBin.path() + ":" + std::getenv("PATH");
  const int child = testsupport::spawnProcess(
      {testsupport::binPath("setup_probe"), "unpack-into-cache", archive(), root_}, options,
      fakeBin.file("out"), fakeBin.file("err"));
  ASSERT_GT(child, 0);
  for (int i = 0; i < 500 && !testsupport::pathExists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(testsupport::pathExists(started));
  ASSERT_EQ(leftovers().size(), 1u) << "the staging folder exists while unzip runs";
  kill(child, SIGTERM);
  const auto result = testsupport::waitProcess(child, fakeBin.file("out"), fakeBin.file("err"));
  EXPECT_EQ(result.termSignal, SIGTERM) << result.out << result.err;
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(findUnpackedAgent(), "");
}

TEST_F(AgentStagingTest, MissingArchiveFailsSilently) {
  CapturedMessages messages;
  EXPECT_FALSE(unpackAgentIntoCache(archive_.file("missing.zip"), root_, testhelp::capturingSink));
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AgentStagingTest, CacheRootThatCannotTakeAStagingFolderIsReported) {
  fs::remove_all(home_.file(".kestrel"));
  CapturedMessages messages;
  EXPECT_FALSE(unpackAgentIntoCache(archive(), root_, testhelp::capturingSink));
  EXPECT_EQ(messages.texts(), std::vector<std::string>{kUnzipFailed});
}

// The old agent goes as one step: whatever stood at the agent folder's name
// is gone, nothing is left beside it, and a linked folder elsewhere keeps its
// content.
TEST_F(AgentStagingTest, RetiringRemovesWhateverStandsAtTheAgentFolder) {
  for (const auto& c : kAgentFolderCases) {
    fs::remove_all(agentFolder_);
    makeDirectoryPath(agentFolder_, 0700);
    c.prepare(*this);
    retireAgentFolder(root_);
    EXPECT_FALSE(testsupport::pathExists(agentFolder_)) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
  EXPECT_EQ(testsupport::readFile(archive_.file("linked/keep")), "untouched");
}

}  // namespace
}  // namespace setup
