// Installers run where the machine works against them: a full file system
// under the download target or under the cache, a read-only home, no HOME
// at all, a cache path blocked by a file, a /tmp that takes nothing, missing
// programs, and environment values made to break a command line. Each run
// must install or fail with its own messages, lose nothing it should keep,
// and leave no work folder. Mounts happen only inside private mount
// namespaces, so the machine's own /tmp and home folders are never touched.

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/download/testing/agent_server_process.h"
#include "setup/driver/constants.h"
#include "setup/driver/shell_quote.h"
#include "setup/driver/testing/installer_sandbox.h"
#include "testsupport/file_utils.h"

namespace setup {
namespace {

using testing::AgentServerProcess;
using testing::InstallerSandbox;
using testing::jsonString;
using testing::LoggedRequest;
using testing::systemProgram;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;

constexpr char kUrl[] = "https://downloads.invalid/InstallAgent.zip";
constexpr char kTag[] = "ETag: \"v1\"\r";
using testing::kUnpackFailed;
const std::string& kSuffix = testing::kConnectivitySuffix;

// Bytes that no compressor shrinks, so an archive holding them is as large.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned long state = 12345;
  for (char& byte : bytes) {
    state = state * 6364136223846793005UL + 1442695040888963407UL;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

std::string bypassMessage(const std::string& folder, const std::string& why) {
  return "The install agent cache " + folder + " " + why + "; it is not used for this run.\n";
}

// The sandbox lies outside /tmp, so a namespace can mount over /tmp and the
// installer stays reachable.
class InstallerEnvironmentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new testsupport::ScopedTempDir;
    // The sample agent with 3 MiB of noise beside it: larger than the small
    // file systems below, and still an agent that installs.
    ASSERT_TRUE(writeFile(files_->file("noise.bin"), noise(3 << 20)));
    ASSERT_TRUE(writeFile(bigAgent(), readFile(InstallerSandbox::sampleAgent())));
    testsupport::ProcessOptions inFiles;
    inFiles.workingDir = files_->path();
    ASSERT_EQ(testsupport::runProcess({"zip", "-q", "-0", "-X", bigAgent(), "noise.bin"}, inFiles)
                  .exitCode,
              0);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::string bigAgent() { return files_->file("big-agent.zip"); }

  void SetUp() override {
    sandbox_ = std::make_unique<InstallerSandbox>(kSandboxParent);
    ASSERT_TRUE(sandbox_->ok());
    ASSERT_TRUE(sandbox_->makePathFolder());
    installer_ = sandbox_->packInstaller(kUrl);
    ASSERT_FALSE(installer_.empty());
    server_ = std::make_unique<AgentServerProcess>(
        R"({"/agent.zip": {"file": )" + jsonString(InstallerSandbox::sampleAgent()) +
        R"(, "etag": "\"v1\""}, "/big.zip": {"file": )" + jsonString(bigAgent()) +
        R"(, "etag": "\"v1\""}})");
    ASSERT_TRUE(server_->started());
  }

  void TearDown() override {
    EXPECT_EQ(sandbox_->workFoldersLeft(), std::vector<std::string>{});
  }

  // Why mounts in a private namespace cannot be had here; "" when they can.
  static std::string namespaceProblem() {
    static const std::string problem = [] {
      std::string why;
      return testing::canMountInNamespace(why) ? std::string() : why;
    }();
    return problem;
  }

  std::string destination() const { return sandbox_->file("installed"); }
  std::string agentUrl(const std::string& path = "/agent.zip") const { return server_->url(path); }

  ProcessResult run(const std::vector<std::string>& argv,
                    const testsupport::ProcessOptions& options) const {
    return testsupport::runProcess(argv, options);
  }

  // The command line of one installation into destination().
  std::vector<std::string> install() const { return {installer_, "-destination", destination()}; }

  void expectInstalled(const ProcessResult& result, const std::string& context) {
    EXPECT_EQ(result.exitCode, 0) << context << ": " << result.err;
    EXPECT_EQ(result.out, "Installed bundle.zip into " + destination() + "\n") << context;
    EXPECT_EQ(readFile(destination() + "/app/readme.txt"), "read me\n") << context;
    unlink((destination() + "/app/readme.txt").c_str());
  }

  // The program that runs `script` (in a mount namespace) after listing what
  // `folder` holds once the installer ended, into a file; returns that file.
  std::string listingFile() const { return sandbox_->file("listing"); }
  std::string listAfterwards(const std::string& folder) const {
    return "; status=$?; " + systemProgram("ls") + " -A " + folder + " > " +
           shellQuote(listingFile()) + "; exit $status";
  }

  static constexpr const char* kSandboxParent = "/var/tmp";
  static inline testsupport::ScopedTempDir* files_ = nullptr;
  std::unique_ptr<InstallerSandbox> sandbox_;
  std::string installer_;
  std::unique_ptr<AgentServerProcess> server_;
};

// /tmp, where the download goes, fills up during the body: the run fails with
// the write error and its work folder goes from the full file system too.
TEST_F(InstallerEnvironmentTest, FullFileSystemUnderTheDownloadTarget) {
  if (!namespaceProblem().empty()) GTEST_SKIP() << namespaceProblem();
  const std::string script = systemProgram("mount") +
                             " -t tmpfs -o size=2m tmpfs /tmp && \"$@\"" + listAfterwards("/tmp");
  const ProcessResult result =
      run(testing::inMountNamespace(script, install()), sandbox_->options(agentUrl("/big.zip")));

  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.err, "Error: Download process failed - " +
                            std::string(curl_easy_strerror(CURLE_WRITE_ERROR)) + kSuffix +
                            "\nInstallation failed.\n");
  EXPECT_EQ(readFile(listingFile()), "") << "the full /tmp kept a work folder";
  EXPECT_FALSE(testsupport::pathExists(sandbox_->agentFolder()));
  EXPECT_FALSE(testsupport::pathExists(sandbox_->cacheRoot() + ".validatestring"));

  expectInstalled(run(install(), sandbox_->options(agentUrl("/big.zip"))), "next run");
}

// The home folder fills up while the agent is unpacked: the unpacking fails,
// no half agent and no staging folder stay, and the next run installs.
TEST_F(InstallerEnvironmentTest, FullFileSystemUnderTheCache) {
  if (!namespaceProblem().empty()) GTEST_SKIP() << namespaceProblem();
  const std::string script = systemProgram("mount") +
                             " -t tmpfs -o size=2m,mode=0700 tmpfs \"$HOME\" && \"$@\"" +
                             listAfterwards("\"$HOME\"/" + kCacheRelativePath);
  const ProcessResult result =
      run(testing::inMountNamespace(script, install()), sandbox_->options(agentUrl("/big.zip")));

  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(testing::lastLines(result.err, 3), kUnpackFailed) << result.err;
  // The tag is stored before unpacking; with no agent beside it, it is
  // never taken for a current agent.
  EXPECT_EQ(readFile(listingFile()), ".validatestring\n");

  expectInstalled(run(install(), sandbox_->options(agentUrl("/big.zip"))), "next run");
  EXPECT_TRUE(testsupport::pathExists(sandbox_->agentFolder() + "/noise.bin"));
}

// A home that cannot be written: a cache that cannot be made is passed over
// with its message and the agent runs from the work folder; a cache made
// earlier is used as it stands and nothing in it changes.
TEST_F(InstallerEnvironmentTest, ReadOnlyHome) {
  if (!namespaceProblem().empty()) GTEST_SKIP() << namespaceProblem();
  const std::string script = systemProgram("mount") + " --bind \"$HOME\" \"$HOME\" && " +
                             systemProgram("mount") +
                             " -o remount,bind,ro \"$HOME\" && exec \"$@\"";
  const std::vector<std::string> command = testing::inMountNamespace(script, install());

  ProcessResult result = run(command, sandbox_->options(agentUrl()));
  expectInstalled(result, "no cache yet");
  EXPECT_EQ(result.err, bypassMessage(sandbox_->home() + "/.kestrel",
                                      "cannot be checked (No such file or directory)"));
  EXPECT_EQ(testsupport::listDirectory(sandbox_->home()), std::vector<std::string>{});

  expectInstalled(run(install(), sandbox_->options(agentUrl())), "filling the cache");
  ASSERT_TRUE(writeFile(sandbox_->agentFolder() + "/kept", "kept"));
  server_->clearRequests();
  result = run(command, sandbox_->options(agentUrl()));
  expectInstalled(result, "current cache");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(server_->requests(), (std::vector<LoggedRequest>{{"HEAD", "/agent.zip"}}));

  // A newer archive cannot replace the cached agent on a read-only home; the
  // agent that is there, whole, installs.
  server_->setRoutes(R"({"/agent.zip": {"file": )" +
                     jsonString(InstallerSandbox::sampleAgent()) + R"(, "etag": "\"v2\""}})");
  result = run(command, sandbox_->options(agentUrl()));
  expectInstalled(result, "newer archive");
  EXPECT_EQ(readFile(sandbox_->agentFolder() + "/kept"), "kept");
  EXPECT_EQ(readFile(sandbox_->cacheRoot() + ".validatestring"), kTag);
  EXPECT_EQ(sandbox_->stagingLeftovers(), std::vector<std::string>{});
}

// Without HOME the cache lies under /tmp: a private /tmp stands in for the
// machine's. The first run fills it, the second only asks for the headers.
// A cache there that another account made or could change is never run.
TEST_F(InstallerEnvironmentTest, NoHomeCachesUnderTmpButNeverRunsAPlantedAgent) {
  if (!namespaceProblem().empty()) GTEST_SKIP() << namespaceProblem();
  const std::string root = "/tmp/" + kCacheRelativePath;
  const std::string marker = sandbox_->file("planted-agent-ran");
  const std::string plant =
      systemProgram("mkdir") + " -p " + root + "installagent && printf '" +
      systemProgram("touch") + " " + shellQuote(marker) + "\\n' > " + root +
      "installagent/install && printf 'ETag: \"v1\"\\r' > " + root + ".validatestring && ";
  struct Case {
    const char* name;
    std::string prepare;  // shell commands run after /tmp is mounted
    std::string messages;
    int runs;
  };
  const Case cases[] = {
      {"empty /tmp", "", "", 2},
      {"cache owned by another account", plant + systemProgram("chown") + " -R 65534 /tmp/.kestrel && ",
       bypassMessage("/tmp/.kestrel", "is not private to this user"), 1},
      {"cache others may write to",
       plant + systemProgram("chmod") + " 0777 /tmp/.kestrel/app_installer_cache && ",
       bypassMessage("/tmp/.kestrel/app_installer_cache", "is not private to this user"), 1},
  };
  for (const Case& c : cases) {
    server_->clearRequests();
    std::string script = systemProgram("mount") + " -t tmpfs -o size=16m tmpfs /tmp && " +
                         c.prepare + "\"$@\"";
    if (c.runs == 2) script += " && \"$@\"";
    script += listAfterwards("/tmp " + root);
    testsupport::ProcessOptions options = sandbox_->options(agentUrl());
    options.env.erase("HOME");
    const ProcessResult result = run(testing::inMountNamespace(script, install()), options);

    EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
    std::string installed;
    for (int i = 0; i < c.runs; ++i) installed += "Installed bundle.zip into " + destination() + "\n";
    EXPECT_EQ(result.out, installed) << c.name;
    EXPECT_EQ(result.err, c.messages) << c.name;
    EXPECT_FALSE(testsupport::pathExists(marker)) << c.name << ": the planted agent ran";
    std::vector<LoggedRequest> expected = {{"HEAD", "/agent.zip"}, {"GET", "/agent.zip"}};
    if (c.runs == 2) expected.push_back({"HEAD", "/agent.zip"});
    EXPECT_EQ(server_->requests(), expected) << c.name;
    // Only the cache is left in the private /tmp, with the agent in it.
    const std::string listing = readFile(listingFile());
    EXPECT_EQ(listing.substr(0, listing.find("\n\n")), "/tmp:\n.kestrel") << c.name;
    EXPECT_NE(listing.find("installagent"), std::string::npos) << c.name;
  }
}

// A file where the cache needs a folder: the file stays as it was and the
// run installs without the cache.
TEST_F(InstallerEnvironmentTest, FileBlockingTheCachePath) {
  const std::string home = sandbox_->home();
  const std::string levels[] = {home + "/.kestrel", home + "/.kestrel/app_installer_cache/Q1187e",
                                sandbox_->agentFolder()};
  for (const std::string& blocked : levels) {
    ASSERT_EQ(testsupport::runProcess({"rm", "-rf", home + "/.kestrel"}).exitCode, 0);
    ASSERT_EQ(testsupport::runProcess({"mkdir", "-p", blocked}).exitCode, 0);
    ASSERT_EQ(rmdir(blocked.c_str()), 0);
    ASSERT_TRUE(writeFile(blocked, "someone's file"));

    const ProcessResult result = run(install(), sandbox_->options(agentUrl()));
    expectInstalled(result, blocked);
    EXPECT_EQ(result.err, bypassMessage(blocked, "is not a folder")) << blocked;
    EXPECT_EQ(readFile(blocked), "someone's file") << blocked;
  }
}

// No new folder can be made in /tmp: the payload is unpacked beside the
// executable, without a word, and stays there with the downloaded archive.
TEST_F(InstallerEnvironmentTest, ReadOnlyTmpPutsThePayloadBesideTheExecutable) {
  if (!namespaceProblem().empty()) GTEST_SKIP() << namespaceProblem();
  const std::string folder = sandbox_->file("installer-folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(folder + "/setup", readFile(installer_), 0755));
  const std::string script =
      systemProgram("mount") + " -t tmpfs -o ro,size=1m tmpfs /tmp && exec \"$@\"";
  const ProcessResult result =
      run(testing::inMountNamespace(script, {folder + "/setup", "-destination", destination()}),
          sandbox_->options(agentUrl()));

  expectInstalled(result, "read-only /tmp");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testsupport::listDirectory(folder),
            (std::vector<std::string>{"InstallAgent.zip", "bundle.zip", "installAgentURL.txt",
                                      "setup"}));
  EXPECT_TRUE(testsupport::pathExists(sandbox_->agentFolder() + "/install"));
}

// Programs missing from PATH: the run fails with its messages at the step
// that needs them, and the next run with a full PATH installs.
TEST_F(InstallerEnvironmentTest, MissingProgramsFailAtTheirStep) {
  struct Case {
    const char* missing;
    std::string lastLines;
  };
  const Case cases[] = {
      {"unzip", kUnpackFailed},
      {"sh", "Application install was not successful.\nInstallation failed.\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : testsupport::listDirectory(sandbox_->binFolder()))
      unlink(sandbox_->file("bin/" + name).c_str());
    ASSERT_TRUE(sandbox_->makePathFolder({c.missing}));
    const ProcessResult result = run(install(), sandbox_->options(agentUrl()));
    EXPECT_EQ(result.exitCode, 255) << c.missing;
    EXPECT_EQ(testing::lastLines(result.err, testsupport::splitLines(c.lastLines).size()),
              c.lastLines)
        << c.missing << ": " << result.err;
    EXPECT_EQ(sandbox_->stagingLeftovers(), std::vector<std::string>{}) << c.missing;

    ASSERT_EQ(symlink(systemProgram(c.missing).c_str(),
                      sandbox_->file(std::string("bin/") + c.missing).c_str()),
              0);
    expectInstalled(run(install(), sandbox_->options(agentUrl())),
                    std::string(c.missing) + " back");
  }
}

// HOME and the URL override holding what a shell would act on: no command in
// them ever runs; the run installs, or fails with the transfer's message.
TEST_F(InstallerEnvironmentTest, HostileEnvironmentValuesRunNoCommand) {
  const std::string marker = sandbox_->file("injected");
  const std::string touch = systemProgram("touch") + " " + marker;
  const std::string payloads = "'\"$(" + touch + ")`" + touch + "`;" + touch + ";\\";
  const std::string longText(100 * 1024, 'a');
  // A URL may hold no blank; these commands would leave folders in the
  // sandbox, where the runs start.
  const std::string blankless = "q='\"$(mkdir${IFS}qa)`mkdir${IFS}qb`;mkdir${IFS}qc\\";
  struct Case {
    const char* name;
    std::string home;
    std::string url;
    std::string err;  // "" for a clean install
    bool installs;
  };
  const std::string base = sandbox_->path();
  const std::string malformed =
      "Error: Download process failed - " + std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) +
      kSuffix + "\nInstallation failed.\n";
  const std::vector<Case> cases = {
      {"HOME with quotes and substitutions", base + "/home " + payloads, agentUrl(), "", true},
      {"HOME with a line feed", base + "/home\n" + payloads + "\n", agentUrl(), "", true},
      {"HOME of 100 KB", base + "/" + longText, agentUrl(),
       bypassMessage(base + "/" + longText + "/.kestrel", "cannot be checked (File name too long)"),
       true},
      {"URL query with quotes and substitutions", sandbox_->home(), agentUrl() + "?" + blankless,
       "", true},
      {"URL with a line feed", sandbox_->home(), agentUrl() + "\n" + payloads, malformed, false},
      {"URL with a blank", sandbox_->home(), agentUrl() + " " + payloads, malformed, false},
      {"URL of 100 KB", sandbox_->home(), agentUrl() + "?" + longText,
       "Error: Download process failed. Received an HTTP code: 414. Check your internet "
       "connectivity, proxy server, firewall, and virus scanner settings and rerun the "
       "installer.\nInstallation failed.\n",
       false},
  };
  for (const Case& c : cases) {
    testsupport::ProcessOptions options = sandbox_->options(c.url);
    options.env["HOME"] = c.home;
    options.workingDir = sandbox_->path();
    const ProcessResult result = run(install(), options);
    if (c.installs) {
      expectInstalled(result, c.name);
    } else {
      EXPECT_EQ(result.exitCode, 255) << c.name;
    }
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_FALSE(testsupport::pathExists(marker)) << c.name << ": a command in a value ran";
    for (const char* made : {"qa", "qb", "qc"})
      EXPECT_FALSE(testsupport::pathExists(sandbox_->file(made))) << c.name << ": " << made;
  }
}

}  // namespace
}  // namespace setup
