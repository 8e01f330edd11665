// Whole installers against a download server that misbehaves: nobody
// listening, a connection reset in the middle of the status line, a redirect
// circle, a body cut short, an error page for the archive, an archive that
// is no agent, and header values made to break a command line. Each run must
// fail with the transfer's or the unpacking's messages (or install, where the
// reply is harmless), keep a cached agent the fault never reached, leave no
// work or staging folder, and the next run must install. An endless body is
// stopped by an interrupt.

#include <curl/curl.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/cache/test_archive.h"
#include "setup/download/testing/agent_server_process.h"
#include "setup/download/testing/nginx_server_process.h"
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
constexpr char kTag[] = "ETag: \"v1\"\r";
using testing::kUnpackFailed;
const std::string& kSuffix = testing::kConnectivitySuffix;

std::string transferFailed(CURLcode code) {
  return "Error: Download process failed - " + std::string(curl_easy_strerror(code)) + kSuffix +
         "\nInstallation failed.\n";
}

class TransferFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(sandbox_.makePathFolder());
    installer_ = sandbox_.packInstaller(kUrl);
    ASSERT_FALSE(installer_.empty());
    server_ = std::make_unique<AgentServerProcess>(goodRoute());
    ASSERT_TRUE(server_->started());
  }

  void TearDown() override {
    EXPECT_EQ(sandbox_.workFoldersLeft(), std::vector<std::string>{});
  }

  static std::string fileRoute(const std::string& file, const std::string& extra = "") {
    return R"({"file": )" + jsonString(file) + extra + "}";
  }
  std::string goodRoute() const {
    return R"({"/agent.zip": )" + fileRoute(InstallerSandbox::sampleAgent(), R"(, "etag": "\"v1\"")") +
           "}";
  }

  std::string destination() const { return sandbox_.file("installed"); }
  std::string marker() const { return sandbox_.file("injected"); }

  // Runs in the sandbox, so that a command smuggled into a reply would
  // leave its traces there.
  ProcessResult install(const std::string& url) {
    testsupport::ProcessOptions options = sandbox_.options(url);
    options.workingDir = sandbox_.path();
    return testsupport::runProcess({installer_, "-destination", destination()}, options);
  }

  void expectInstalled(const ProcessResult& result, const std::string& context) {
    EXPECT_EQ(result.exitCode, 0) << context << ": " << result.err;
    EXPECT_EQ(result.out, "Installed bundle.zip into " + destination() + "\n") << context;
    EXPECT_EQ(readFile(destination() + "/app/readme.txt"), "read me\n") << context;
  }

  bool agentCached() const {
    return readFile(sandbox_.agentFolder() + "/install") ==
               readFile(testsupport::sourceDir() + "/sample_agent/install") &&
           readFile(sandbox_.cacheRoot() + ".validatestring") == kTag;
  }

  InstallerSandbox sandbox_;
  std::string installer_;
  std::unique_ptr<AgentServerProcess> server_;
};

TEST_F(TransferFaultTest, FaultyServersFailTheRunAndTheNextRunInstalls) {
  testsupport::ScopedTempDir files;
  const std::string noAgent = files.file("no-agent.zip");
  ASSERT_TRUE(testhelp::writeZipArchive(noAgent, {{"readme.txt", "not an agent\n"}}));
  const std::string escaping = files.file("escaping.zip");
  ASSERT_TRUE(testhelp::writeZipArchive(escaping, {{"install", "exit 0\n"}}));
  // Member names that climb out of the target or start at the root.
  ASSERT_EQ(testsupport::runProcess({"python3", "-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                                     "  z.writestr('../../escaped', 'x')\n"
                                     "  z.writestr('/tmp/escaped-absolute', 'x')\n",
                                     escaping})
                .exitCode,
            0);
  const std::string touch = testing::systemProgram("touch") + " " + marker();
  const std::string hostile = "$(" + touch + ")`" + touch + "`';" + touch + "'";
  // Short enough to be captured and stored; run in the sandbox, it would
  // leave a folder there.
  const std::string shortHostile = "\"$(mkdir tx)`mkdir ty`;mkdir tz\"";

  enum class Cache { kKept, kReplaced, kGone };
  struct Case {
    const char* name;
    std::string routes;  // "" for a port that nobody listens on
    std::string path;
    std::string lastLines;  // "" for a clean install
    Cache cache;
    std::string storedTag;  // the validator afterwards; "" for no check
  };
  const std::vector<Case> cases = {
      {"connection refused", "", "/agent.zip", transferFailed(CURLE_COULDNT_CONNECT),
       Cache::kKept, ""},
      {"reset in the status line", R"({"/agent.zip": {"reset_headers": true}})", "/agent.zip",
       transferFailed(CURLE_RECV_ERROR), Cache::kKept, ""},
      {"redirect circle", R"({"/loop": {"location": "/loop"}})", "/loop",
       transferFailed(CURLE_TOO_MANY_REDIRECTS), Cache::kKept, ""},
      {"server error on the header pass", R"({"/agent.zip": {"status": 503}})", "/agent.zip",
       "Error: Download process failed. Received an HTTP code: 503. Check your internet "
       "connectivity, proxy server, firewall, and virus scanner settings and rerun the "
       "installer.\nInstallation failed.\n",
       Cache::kKept, ""},
      {"body cut short",
       R"({"/agent.zip": )" +
           fileRoute(InstallerSandbox::sampleAgent(), R"(, "etag": "\"v2\"", "truncate": true)") +
           "}",
       "/agent.zip", transferFailed(CURLE_PARTIAL_FILE), Cache::kGone, ""},
      {"error page as the archive",
       R"({"/agent.zip": {"etag": "\"v2\"", "get_status": 500}})", "/agent.zip", kUnpackFailed,
       Cache::kGone, ""},
      {"archive without an agent",
       R"({"/agent.zip": )" + fileRoute(noAgent, R"(, "etag": "\"v2\"")") + "}", "/agent.zip",
       "Application install was not successful.\nInstallation failed.\n", Cache::kReplaced,
       "ETag: \"v2\"\r"},
      // unzip keeps such members inside the folder, but warns, which fails
      // the unpacking.
      {"member names leaving the folder",
       R"({"/agent.zip": )" + fileRoute(escaping, R"(, "etag": "\"v2\"")") + "}", "/agent.zip",
       kUnpackFailed, Cache::kGone, ""},
      {"entity tag and redirect target with shell text",
       R"({"/agent.zip": {"location": )" + jsonString("/x?" + hostile) +
           R"(, "etag": )" + jsonString(shortHostile) + R"(}, "/x": )" +
           fileRoute(InstallerSandbox::sampleAgent(), R"(, "etag": )" + jsonString(shortHostile)) +
           "}",
       "/agent.zip", "", Cache::kReplaced, "ETag: " + shortHostile + "\r"},
  };
  int scenarios = 0;
  for (const Case& c : cases) {
    server_->setRoutes(goodRoute());
    expectInstalled(install(server_->url("/agent.zip")), std::string(c.name) + ", warm-up");
    ASSERT_TRUE(agentCached()) << c.name;

    std::string url;
    if (c.routes.empty()) {
      url = "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + c.path;
    } else {
      server_->setRoutes(c.routes);
      url = server_->url(c.path);
    }
    const ProcessResult result = install(url);
    if (c.lastLines.empty()) {
      expectInstalled(result, c.name);
    } else {
      EXPECT_EQ(result.exitCode, 255) << c.name;
      EXPECT_EQ(testing::lastLines(result.err, testsupport::splitLines(c.lastLines).size()),
                c.lastLines)
          << c.name << ": " << result.err;
    }
    switch (c.cache) {
      case Cache::kKept: EXPECT_TRUE(agentCached()) << c.name; break;
      case Cache::kReplaced: EXPECT_FALSE(agentCached()) << c.name; break;
      case Cache::kGone:
        EXPECT_FALSE(testsupport::pathExists(sandbox_.agentFolder())) << c.name;
        break;
    }
    if (!c.storedTag.empty()) {
      EXPECT_EQ(readFile(sandbox_.cacheRoot() + ".validatestring"), c.storedTag) << c.name;
    }
    EXPECT_EQ(sandbox_.stagingLeftovers(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(testsupport::pathExists(marker())) << c.name << ": a reply ran a command";
    for (const char* made : {"tx", "ty", "tz"})
      EXPECT_FALSE(testsupport::pathExists(sandbox_.file(made))) << c.name << ": " << made;

    server_->setRoutes(goodRoute());
    expectInstalled(install(server_->url("/agent.zip")), std::string(c.name) + ", next run");
    ++scenarios;
  }
  EXPECT_FALSE(testsupport::pathExists(sandbox_.home() + "/escaped"));
  EXPECT_FALSE(testsupport::pathExists("/tmp/escaped-absolute"));
  std::printf("[ server faults ] %d faults survived\n", scenarios);
}

// A server that never finishes the body: an interrupt ends the run at once,
// and neither its work folder nor a staging folder stays.
TEST_F(TransferFaultTest, EndlessBodyIsStoppedByAnInterrupt) {
  testsupport::ScopedTempDir files;
  const std::string endless = files.file("endless.bin");
  ASSERT_TRUE(testsupport::writeFile(endless, std::string(64 << 20, 'x')));
  server_->setRoutes(R"({"/agent.zip": )" +
                     fileRoute(endless, R"(, "chunk_size": 65536, "chunk_delay": 0.05)") + "}");

  InstallerRun run({installer_}, sandbox_.options(server_->url("/agent.zip")), files.path());
  ASSERT_GT(run.pid(), 0);
  // Part of the body has come: the download in the new work folder grows.
  const bool arriving = testing::waitFor(
      [&] {
        for (const std::string& folder : sandbox_.workFoldersLeft())
          if (readFile(folder + "/InstallAgent.zip").size() > 0) return true;
        return false;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(arriving);
  run.signal(SIGINT, true);
  const ProcessResult result = run.finish(std::chrono::seconds(30));
  EXPECT_EQ(result.termSignal, SIGINT) << result.err;
  EXPECT_EQ(sandbox_.stagingLeftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace setup
