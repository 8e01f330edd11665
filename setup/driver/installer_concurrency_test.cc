// Eight installers of one user at once, against one server and one cache:
// with an archive whose entity tag stays the same, and with one whose tag
// changes with every request, so that every run replaces the cached agent
// while the others use it. Each run must install with a whole agent or fail
// with its own messages; no run may start an agent that is only partly
// unpacked, and the cache must hold a whole agent at the end.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/cache/test_archive.h"
#include "setup/download/testing/agent_server_process.h"
#include "setup/driver/testing/installer_sandbox.h"
#include "testsupport/file_utils.h"

namespace setup {
namespace {

using testing::AgentServerProcess;
using testing::InstallerRun;
using testing::InstallerSandbox;
using testing::jsonString;
using testsupport::ProcessResult;
using testsupport::readFile;

constexpr char kUrl[] = "https://downloads.invalid/InstallAgent.zip";
constexpr int kRuns = 8;
constexpr int kRounds = 3;
constexpr char kCompleteText[] = "agent complete";
constexpr std::size_t kFillerSize = 4 << 20;

// The agent's start script refuses to run, and says so in the log named by
// its first own argument, unless the member unpacked last is there whole.
// Another run may withdraw the agent folder (rename it aside and remove it)
// while this one starts it: that is no half-unpacked agent, and the script
// tells it apart by whether its folder still stands at its path.
// Only shell built-ins: the PATH folder holds little.
const char kCheckingScript[] =
    "#!/bin/sh\n"
    "here=${0%/*}\n"
    "log=$3\n"
    "line=\n"
    "cd \"$here\" 2>/dev/null || { printf 'withdrawn\\n' >> \"$log\"; exit 96; }\n"
    "[ -f lib/filler.dat ] && read -r line < complete\n"
    "if [ \"$line\" != 'agent complete' ]; then\n"
    "  if [ \"$here\" -ef . ]; then printf 'refused\\n' >> \"$log\"; exit 97; fi\n"
    "  printf 'withdrawn\\n' >> \"$log\"\n"
    "  exit 96\n"
    "fi\n"
    "printf 'ran\\n' >> \"$log\"\n";

const char* const kDesignedFailures[] = {
    "Application install was not successful.\nInstallation failed.\n",
    "Failed to unzip the install agent\nFailed to initialize the install agent.\n"
    "Installation failed.\n",
};

bool endsWithADesignedFailure(const std::string& err) {
  for (const char* ending : kDesignedFailures) {
    const std::string text = ending;
    if (err.size() >= text.size() && err.compare(err.size() - text.size(), text.size(), text) == 0)
      return true;
  }
  return false;
}

// Two runs that clear the agent folder at the same moment race inside `rm
// -rf`, which then says so on the shared standard error; the folder goes all
// the same. Those lines are rm's own, not the installer's.
std::string withoutRemovalRaces(const std::string& err) {
  std::string rest;
  for (const std::string& line : testsupport::splitLines(err))
    if (line.find("rm: cannot remove ") == std::string::npos) rest += line + "\n";
  return rest;
}

class InstallerConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(sandbox_.makePathFolder());
    installer_ = sandbox_.packInstaller(kUrl);
    ASSERT_FALSE(installer_.empty());
    // The start script first, the marker last: an agent caught half way
    // through unpacking has its script but not its marker.
    ASSERT_TRUE(testhelp::writeZipArchive(agent(), {{"install", kCheckingScript},
                                                    {"lib/filler.dat", std::string(kFillerSize, 'f')},
                                                    {"complete", std::string(kCompleteText) + "\n"}}));
  }

  std::string agent() const { return sandbox_.file("checking-agent.zip"); }

  void expectWholeAgentCached(const std::string& context) {
    EXPECT_EQ(readFile(sandbox_.agentFolder() + "/install"), kCheckingScript) << context;
    EXPECT_EQ(readFile(sandbox_.agentFolder() + "/lib/filler.dat").size(), kFillerSize)
        << context;
    EXPECT_EQ(readFile(sandbox_.agentFolder() + "/complete"), std::string(kCompleteText) + "\n")
        << context;
    EXPECT_EQ(sandbox_.stagingLeftovers(), std::vector<std::string>{}) << context;
  }

  // Rounds of kRuns simultaneous runs; returns how many installed.
  int runRounds(const std::string& etag, const std::string& mode) {
    AgentServerProcess server(R"({"/agent.zip": {"file": )" + jsonString(agent()) +
                              R"(, "etag": )" + jsonString(etag) + "}}");
    EXPECT_TRUE(server.started());
    int installed = 0;
    int refused = 0;
    int withdrawn = 0;
    std::map<std::string, int> failures;
    for (int round = 0; round < kRounds; ++round) {
      testsupport::ScopedTempDir scratch;
      std::vector<std::unique_ptr<InstallerRun>> runs;
      for (int i = 0; i < kRuns; ++i) {
        const std::string streams = scratch.file("run" + std::to_string(i));
        testsupport::writeFile(streams + ".log", "");
        testsupport::runProcess({"mkdir", streams});
        runs.push_back(std::make_unique<InstallerRun>(
            std::vector<std::string>{installer_, streams + ".log"},
            sandbox_.options(server.url("/agent.zip")), streams));
      }
      for (int i = 0; i < kRuns; ++i) {
        const std::string context = mode + ", round " + std::to_string(round) + ", run " +
                                    std::to_string(i);
        const ProcessResult result = runs[i]->finish(std::chrono::seconds(120));
        const std::string log = readFile(scratch.file("run" + std::to_string(i) + ".log"));
        if (log.find("refused") != std::string::npos) ++refused;
        if (log.find("withdrawn") != std::string::npos) ++withdrawn;
        EXPECT_EQ(log.find("refused"), std::string::npos)
            << context << ": an agent ran before it was whole\n" << result.err;
        if (result.exitCode == 0) {
          ++installed;
          EXPECT_EQ(log, "ran\n") << context;
          EXPECT_EQ(withoutRemovalRaces(result.err), "") << context;
        } else {
          EXPECT_EQ(result.exitCode, 255) << context;
          EXPECT_TRUE(endsWithADesignedFailure(result.err)) << context << ": " << result.err;
          ++failures[withoutRemovalRaces(result.err)];
        }
      }
      EXPECT_EQ(sandbox_.workFoldersLeft(), std::vector<std::string>{}) << mode;
      expectWholeAgentCached(mode + ", round " + std::to_string(round));
    }
    std::printf(
        "[ concurrency ] %s: %d of %d runs installed, %d agents refused to start (half "
        "unpacked), %d withdrawn by another run while starting\n",
        mode.c_str(), installed, kRuns * kRounds, refused, withdrawn);
    for (const auto& [ending, count] : failures)
      std::printf("[ concurrency ]   %dx failed with: %s", count, ending.c_str());
    return installed;
  }

  InstallerSandbox sandbox_;
  std::string installer_;
};

TEST_F(InstallerConcurrencyTest, SameArchiveForEveryRun) {
  const int installed = runRounds("\"fixed\"", "fixed tag");
  // Once the first round has filled the cache, every run finds it current.
  EXPECT_GE(installed, kRuns * (kRounds - 1));
}

TEST_F(InstallerConcurrencyTest, ArchiveChangingWithEveryRequest) {
  const int installed = runRounds("\"{n}\"", "changing tag");
  EXPECT_GT(installed, 0);
}

}  // namespace
}  // namespace setup
