// Installers interrupted at each stage of a run: while the payload is
// unpacked, while the server keeps the header pass waiting, while the body
// trickles in, while the agent is unpacked into the cache, and while the
// agent runs. A terminal's interrupt reaches the whole process group; a
// termination or hang-up is sent to the installer alone. Whatever the stage,
// the run must end by the signal or with its failure messages, leave no work
// folder and no staging folder, keep what the stage had not yet replaced,
// and the next run must install.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/download/testing/agent_server_process.h"
#include "setup/driver/testing/installer_sandbox.h"
#include "testsupport/file_utils.h"

namespace setup {
namespace {

using testing::AgentServerProcess;
using testing::InstallerRun;
using testing::InstallerSandbox;
using testing::jsonString;
using testing::UnzipStage;
using testsupport::ProcessResult;
using testsupport::readFile;

constexpr char kUrl[] = "https://downloads.invalid/InstallAgent.zip";
constexpr char kOldTag[] = "ETag: \"v1\"\r";
constexpr char kNewTag[] = "ETag: \"v2\"\r";

enum class Stage { kPayload, kHeaders, kBody, kAgentUnpacking, kAgentRunning };

const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::kPayload: return "payload unpacking";
    case Stage::kHeaders: return "header pass";
    case Stage::kBody: return "body";
    case Stage::kAgentUnpacking: return "agent unpacking";
    case Stage::kAgentRunning: return "agent running";
  }
  return "?";
}

struct Interrupt {
  int signal;
  bool wholeGroup;  // as a terminal sends it, or to the installer alone
  const char* name;
};

const Interrupt kInterrupts[] = {
    {SIGINT, true, "SIGINT to the process group"},
    {SIGTERM, false, "SIGTERM to setup"},
    {SIGHUP, false, "SIGHUP to setup"},
};

// How a run interrupted by a terminal ends when setup itself ignores the
// interrupt (system() waits for a child): with its failure messages.
std::string failureAfterTerminalInterrupt(Stage stage) {
  switch (stage) {
    case Stage::kPayload:
      return "Internal error: Failed to initialize application installer (201)\n"
             "Installation failed.\n";
    case Stage::kAgentUnpacking:
      return "Failed to unzip the install agent\nFailed to initialize the install agent.\n"
             "Installation failed.\n";
    case Stage::kAgentRunning:
      return "Application install was not successful.\nInstallation failed.\n";
    default:
      return "";
  }
}

class InstallerInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(sandbox_.makePathFolder());
    installer_ = sandbox_.packInstaller(kUrl);
    ASSERT_FALSE(installer_.empty());
    server_ = std::make_unique<AgentServerProcess>(route("\"v1\"", ""));
    ASSERT_TRUE(server_->started());
  }

  std::string route(const std::string& etag, const std::string& extra) const {
    return R"({"/agent.zip": {"file": )" + jsonString(InstallerSandbox::sampleAgent()) +
           R"(, "etag": )" + jsonString(etag) + extra + "}}";
  }

  std::string destination() const { return sandbox_.file("installed"); }
  std::string record() const { return sandbox_.file("record"); }

  // A run that must install; it leaves the agent of the served tag cached.
  void installSuccessfully(const std::string& context) {
    const ProcessResult result = testsupport::runProcess(
        {installer_, "-destination", destination()}, sandbox_.options(server_->url("/agent.zip")));
    EXPECT_EQ(result.exitCode, 0) << context << ": " << result.err;
    EXPECT_EQ(result.out, "Installed bundle.zip into " + destination() + "\n") << context;
    EXPECT_EQ(readFile(destination() + "/app/readme.txt"), "read me\n") << context;
    EXPECT_TRUE(testsupport::pathExists(sandbox_.agentFolder() + "/install")) << context;
  }

  // A stage held by a sleeping command counts as reached only once the
  // sleep runs: a signal must not land while its shell is still starting it.
  bool stageReached(Stage stage, const InstallerRun& run) const {
    switch (stage) {
      case Stage::kPayload:
        return sandbox_.reachedHold(UnzipStage::kPayload) && run.groupRuns("sleep");
      case Stage::kHeaders: return hasRequest("HEAD");
      case Stage::kBody: return hasRequest("GET");
      case Stage::kAgentUnpacking:
        return sandbox_.reachedHold(UnzipStage::kAgent) && run.groupRuns("sleep");
      case Stage::kAgentRunning:
        return testsupport::pathExists(record()) && run.groupRuns("sleep");
    }
    return false;
  }

  bool hasRequest(const std::string& method) const {
    for (const auto& request : server_->requests())
      if (request.method == method) return true;
    return false;
  }

  // Holds the next run at `stage`: the served archive now has a new tag, so
  // the run would replace the cached agent if it got that far.
  void holdAt(Stage stage) {
    std::string extra;
    if (stage == Stage::kHeaders) extra = R"(, "header_delay": 60)";
    if (stage == Stage::kBody) extra = R"(, "chunk_size": 16, "chunk_delay": 1)";
    server_->setRoutes(route("\"v2\"", extra));
    if (stage == Stage::kPayload) sandbox_.holdUnzip(UnzipStage::kPayload);
    if (stage == Stage::kAgentUnpacking) sandbox_.holdUnzip(UnzipStage::kAgent);
    server_->clearRequests();
  }

  void release() {
    sandbox_.releaseHolds();
    server_->setRoutes(route("\"v2\"", ""));
  }

  // What the cache holds after the interrupted run: before the body pass the
  // old agent stays; from the body pass on the old agent is gone (it was
  // removed before the new archive came); once unpacking began the new tag
  // is recorded; an agent that ran is the new one, whole.
  void expectCacheAfter(Stage stage, const std::string& context) {
    const bool agentPresent = testsupport::pathExists(sandbox_.agentFolder() + "/install");
    const std::string tag = readFile(sandbox_.cacheRoot() + ".validatestring");
    switch (stage) {
      case Stage::kPayload:
      case Stage::kHeaders:
        EXPECT_TRUE(agentPresent) << context;
        EXPECT_EQ(tag, kOldTag) << context;
        break;
      case Stage::kBody:
        EXPECT_FALSE(agentPresent) << context;
        EXPECT_EQ(tag, kOldTag) << context;
        break;
      case Stage::kAgentUnpacking:
        EXPECT_FALSE(agentPresent) << context;
        EXPECT_EQ(tag, kNewTag) << context;
        break;
      case Stage::kAgentRunning:
        EXPECT_TRUE(agentPresent) << context;
        EXPECT_EQ(tag, kNewTag) << context;
        break;
    }
    EXPECT_EQ(sandbox_.stagingLeftovers(), std::vector<std::string>{}) << context;
  }

  InstallerSandbox sandbox_;
  std::string installer_;
  std::unique_ptr<AgentServerProcess> server_;
};

TEST_F(InstallerInterruptTest, EveryStageEndsCleanlyAndTheNextRunInstalls) {
  int scenarios = 0;
  for (Stage stage : {Stage::kPayload, Stage::kHeaders, Stage::kBody, Stage::kAgentUnpacking,
                      Stage::kAgentRunning}) {
    for (const Interrupt& interrupt : kInterrupts) {
      const std::string context = std::string(stageName(stage)) + ", " + interrupt.name;
      server_->setRoutes(route("\"v1\"", ""));
      installSuccessfully(context + ", warm-up");
      std::remove(record().c_str());
      holdAt(stage);

      testsupport::ScopedTempDir streams;
      InstallerRun run({installer_, "-record", record(), "-sleep", "60"},
                       sandbox_.options(server_->url("/agent.zip")), streams.path());
      ASSERT_GT(run.pid(), 0) << context;
      const bool reached = testing::waitFor([&] { return stageReached(stage, run); },
                                            std::chrono::seconds(60));
      EXPECT_TRUE(reached) << context << ": the run never got there";
      run.signal(interrupt.signal, interrupt.wholeGroup);
      const ProcessResult result = run.finish(std::chrono::seconds(60));

      const std::string messages = failureAfterTerminalInterrupt(stage);
      if (interrupt.wholeGroup && !messages.empty()) {
        EXPECT_EQ(result.termSignal, 0) << context;
        EXPECT_EQ(result.exitCode, 255) << context;
        EXPECT_EQ(testing::lastLines(result.err, testsupport::splitLines(messages).size()),
                  messages)
            << context << ": " << result.err;
      } else {
        EXPECT_EQ(result.termSignal, interrupt.signal) << context << ": " << result.err;
        EXPECT_EQ(result.err, "") << context;
      }
      // Only a run that reached its agent has written the record.
      EXPECT_EQ(testsupport::pathExists(record()), stage == Stage::kAgentRunning) << context;
      EXPECT_EQ(sandbox_.workFoldersLeft(), std::vector<std::string>{})
          << context << ": exit " << result.exitCode << ", signal " << result.termSignal << "\n"
          << result.err << testing::lastLines(sandbox_.calls(), 6);
      expectCacheAfter(stage, context);

      release();
      installSuccessfully(context + ", next run");
      ++scenarios;
    }
  }
  std::printf("[ interrupts ] %d scenarios interrupted and recovered\n", scenarios);
}

}  // namespace
}  // namespace setup
