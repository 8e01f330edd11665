// Whole installers, as users get them: the real `setup` packed by the real
// `mksetup` with the sample install agent, run as child processes with a
// private HOME and a PATH of their own. The PATH folder holds the programs the
// run may use; `unzip` and `rm` in it are logging wrappers around the real
// ones, so a test learns which work directory a run made, and the folder can
// lack `unzip` or hold one that dies by a signal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "setup/driver/constants.h"
#include "setup/driver/shell_quote.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testsupport::lastLines;

using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::writeFile;

constexpr const char kUrl[] =
    "https://downloads.invalid/supportfiles/downloads/Q1187e/Release/6/deployment_files/"
    "installagent/complete/korvex7/InstallAgent_Q1187e_Update_6_korvex7.zip";
// Refused at once on loopback: a download attempt never leaves the machine.
constexpr const char kRefusedUrl[] = "http://127.0.0.1:1/x";
constexpr const char kReadme[] = "read me\n";

std::string realProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a shell command line with the test's own environment; true on status 0.
bool shell(const std::string& command) {
  const ProcessResult result = runProcess({"/bin/sh", "-c", command});
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.out << result.err;
  return result.exitCode == 0;
}

std::vector<std::string> splitAtNul(const std::string& text) {
  std::vector<std::string> words;
  std::string::size_type start = 0;
  for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

enum class Unzip { kReal, kMissing, kInterruptedLikeATerminal, kKilledWithItsShell };

// One sandbox per test: HOME, the private PATH folder, the installers.
class InstallerEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new testsupport::ScopedTempDir;
    const std::string source = shared_->file("bundle-source");
    ASSERT_TRUE(shell("mkdir -p " + shellQuote(source + "/app")));
    ASSERT_TRUE(writeFile(source + "/app/readme.txt", kReadme));
    ASSERT_TRUE(shell("cd " + shellQuote(source) + " && zip -q -X -r " +
                      shellQuote(bundlePath()) + " app"));
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  static std::string bundlePath() { return shared_->file("bundle.zip"); }
  static std::string agentPath() { return testsupport::binaryDir() + "/lib/InstallAgent.zip"; }

  void SetUp() override {
    ASSERT_FALSE(sandbox_.path().empty());
    ASSERT_TRUE(shell("mkdir " + shellQuote(home()) + " " + shellQuote(binFolder()) + " " +
                      shellQuote(sandbox_.file("installers"))));
    ASSERT_TRUE(writeFile(sandbox_.file("calls.log"), ""));
    workDirectoriesBefore_ = testsupport::workDirectoriesInTmp();
  }

  void TearDown() override { expectNoWorkDirectoryLeft(); }

  std::string home() const { return sandbox_.file("home"); }
  std::string binFolder() const { return sandbox_.file("bin"); }
  std::string installerFolder() const { return sandbox_.file("installers"); }
  std::string cacheRoot() const { return home() + "/" + kCacheRelativePath; }

  // The programs the installer and the sample agent call, with `unzip` as asked.
  void makePathFolder(Unzip unzip) {
    for (const char* name : {"sh", "mkdir", "sleep"})
      ASSERT_EQ(symlink(realProgram(name).c_str(), (binFolder() + "/" + name).c_str()), 0);
    writeLoggingWrapper("rm", "exec " + realProgram("rm") + " \"$@\"");
    switch (unzip) {
      case Unzip::kReal:
        writeLoggingWrapper("unzip", "exec " + realProgram("unzip") + " \"$@\"");
        break;
      case Unzip::kMissing:
        break;
      case Unzip::kInterruptedLikeATerminal:
        // The terminal sends an interrupt to the whole foreground group.
        writeLoggingWrapper("unzip", "kill -INT 0");
        break;
      case Unzip::kKilledWithItsShell:
        writeLoggingWrapper("unzip", "kill -KILL \"$PPID\"; kill -KILL $$");
        break;
    }
  }

  void writeLoggingWrapper(const std::string& name, const std::string& action) {
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> " +
                               shellQuote(sandbox_.file("calls.log")) + "\n" + action + "\n";
    ASSERT_TRUE(writeFile(binFolder() + "/" + name, script, 0755));
  }

  // Packs an installer with mksetup; `agent` may be empty.
  std::string packInstaller(const std::string& agent) {
    const std::string output = installerFolder() + "/setup.run";
    std::vector<std::string> arguments = {testsupport::binPath("mksetup"), "--image",
                                          testsupport::binPath("setup"), "--bundle",
                                          bundlePath(), "--url", kUrl, "--output", output};
    if (!agent.empty()) {
      arguments.push_back("--agent");
      arguments.push_back(agent);
    }
    const ProcessResult result = runProcess(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return output;
  }

  // The environment of every run: nothing but HOME, PATH and what a test adds.
  testsupport::ProcessOptions sandboxOptions() const {
    testsupport::ProcessOptions options;
    options.clearEnv = true;
    options.env = {{"HOME", home()}, {"PATH", binFolder()}};
    return options;
  }

  ProcessResult runInstaller(const std::string& installer, const std::vector<std::string>& args,
                             const testsupport::ProcessOptions& options) {
    std::vector<std::string> argv = {installer};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, options);
  }

  // Every work directory a run named to unzip or rm must be gone, and no
  // other new one may stay (other tests may hold theirs for a moment).
  void expectNoWorkDirectoryLeft() {
    static const std::regex workDirectory("/tmp/qz[A-Za-z0-9]{6}(?=/|\\s|$)");
    const std::string calls = readFile(sandbox_.file("calls.log"));
    std::set<std::string> named;
    for (std::sregex_iterator it(calls.begin(), calls.end(), workDirectory), end; it != end; ++it)
      named.insert(it->str());
    for (const std::string& path : named)
      EXPECT_FALSE(testsupport::pathExists(path)) << path << " outlived the run";
    std::vector<std::string> left = newWorkDirectories();
    for (int attempt = 0; attempt < 50 && !left.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = newWorkDirectories();
    }
    EXPECT_TRUE(left.empty()) << left.front() << " appeared during the test and stayed";
  }

  std::vector<std::string> newWorkDirectories() const {
    std::vector<std::string> fresh;
    for (const std::string& path : testsupport::workDirectoriesInTmp())
      if (std::find(workDirectoriesBefore_.begin(), workDirectoriesBefore_.end(), path) ==
          workDirectoriesBefore_.end())
        fresh.push_back(path);
    return fresh;
  }

  // How often the installer ran its unpacking command so far.
  int unpackingCommands() const {
    const std::string calls = readFile(sandbox_.file("calls.log"));
    int count = 0;
    for (auto at = calls.find("unzip -qq "); at != std::string::npos;
         at = calls.find("unzip -qq ", at + 1))
      ++count;
    return count;
  }

  static inline testsupport::ScopedTempDir* shared_ = nullptr;
  testsupport::ScopedTempDir sandbox_;
  std::vector<std::string> workDirectoriesBefore_;
};

// The agent's own name in the payload decides nothing: both shapes the
// installer looks for lead to the same installation, without the cache.
TEST_F(InstallerEndToEndTest, InstallsWithTheAgentCarriedInThePayload) {
  makePathFolder(Unzip::kReal);
  for (const char* agentName : {"InstallAgent.zip", "InstallAgent_Q1187e_Update_6_korvex7.zip"}) {
    const std::string agent = sandbox_.file(agentName);
    ASSERT_TRUE(writeFile(agent, readFile(agentPath())));
    const std::string installer = packInstaller(agent);
    const std::string destination = home() + "/installed " + agentName;
    const ProcessResult result =
        runInstaller(installer, {"-destination", destination}, sandboxOptions());
    EXPECT_EQ(result.exitCode, 0) << agentName << ": " << result.err;
    EXPECT_EQ(result.err, "") << agentName;
    EXPECT_EQ(result.out, "Installed bundle.zip into " + destination + "\n") << agentName;
    EXPECT_EQ(readFile(destination + "/app/readme.txt"), kReadme) << agentName;
    EXPECT_GT(unpackingCommands(), 0) << agentName;
    EXPECT_FALSE(testsupport::pathExists(home() + "/.kestrel")) << agentName;
  }
}

// Every argument reaches the agent as one argument, byte for byte, after
// the agent's own "-installbundle" and the bundle's path in the work directory.
TEST_F(InstallerEndToEndTest, ForwardsEveryArgumentByteForByte) {
  makePathFolder(Unzip::kReal);
  const std::string installer = packInstaller(agentPath());
  std::string allBytes;
  for (int byte = 1; byte < 256; ++byte) allBytes += static_cast<char>(byte);
  const std::string record = sandbox_.file("record");
  const std::vector<std::string> arguments = {
      "-record", record, "--", "'single quoted'", "\"double quoted\"", "$HOME", "${HOME}",
      "`echo backquoted`", "$(echo substituted)", "back\\slash", "trailing backslash\\",
      "\\\"", "new\nline", "", "two  blanks", " ", "\t", "a;b|c&d>e", "*", "~", "-fail",
      allBytes, "x" + allBytes + "y", ""};
  const ProcessResult result = runInstaller(installer, arguments, sandboxOptions());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> received = splitAtNul(readFile(record));
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], "-installbundle");
  EXPECT_TRUE(std::regex_match(received[1], std::regex("/tmp/qz[A-Za-z0-9]{6}/bundle\\.zip")))
      << received[1];
  const std::vector<std::string> forwarded(received.begin() + 2, received.end());
  ASSERT_EQ(forwarded.size(), arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(forwarded[i], arguments[i]) << "argument " << i;
}

TEST_F(InstallerEndToEndTest, ReportsAFailingAgent) {
  makePathFolder(Unzip::kReal);
  const std::string installer = packInstaller(agentPath());
  const ProcessResult result = runInstaller(installer, {"-fail", "3"}, sandboxOptions());
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(lastLines(result.err, 2),
            "Application install was not successful.\nInstallation failed.\n")
      << result.err;
}

// Without a URL file and without an agent the run still goes on to the
// download; that fails here (no address, or a refused loopback one) and the
// run ends as a failure. The payload is made by Info-ZIP `zip` and its
// offset adjustment, the other way to build an installer.
TEST_F(InstallerEndToEndTest, GoesOnToTheDownloadWithoutAUrlFile) {
  makePathFolder(Unzip::kReal);
  const std::string installer = installerFolder() + "/setup.run";
  const std::string payload = sandbox_.file("payload.zip");
  ASSERT_TRUE(shell("cp " + shellQuote(testsupport::binPath("setup")) + " " +
                    shellQuote(installer) + " && cd " + shellQuote(shared_->path()) +
                    " && zip -q -X " + shellQuote(payload) + " bundle.zip && cat " +
                    shellQuote(payload) + " >> " + shellQuote(installer) + " && zip -q -A " +
                    shellQuote(installer)));
  struct Case {
    const char* name;
    const char* urlOverride;  // nullptr: not set
  };
  for (const Case& c : {Case{"no address at all", nullptr}, Case{"refused address", kRefusedUrl}}) {
    testsupport::ProcessOptions options = sandboxOptions();
    if (c.urlOverride != nullptr) options.env[kAgentUrlOverrideVariable] = c.urlOverride;
    const ProcessResult result = runInstaller(installer, {}, options);
    EXPECT_EQ(result.exitCode, 255) << c.name;
    EXPECT_EQ(lastLines(result.err, 1), "Installation failed.\n") << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find("Internal error"), std::string::npos) << c.name;
    // The preparation step makes the cache folders before it downloads.
    EXPECT_TRUE(testsupport::pathExists(cacheRoot())) << c.name;
  }
}

// Test mode takes the payload from the executable's folder, whatever the
// variable's value and whatever characters that folder's path holds.
TEST_F(InstallerEndToEndTest, TestModeTakesThePayloadBesideTheExecutable) {
  makePathFolder(Unzip::kReal);
  struct Case {
    const char* name;
    const char* value;
    const char* folder;
  };
  const Case cases[] = {
      {"value 1", "1", "plain"},
      {"empty value", "", "empty"},
      {"blanks and quotes in the folder", "1", "pay load 'single' \"double\" $x `y` \\z"},
  };
  for (const Case& c : cases) {
    const std::string folder = installerFolder() + "/" + c.folder;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << c.name;
    ASSERT_TRUE(writeFile(folder + "/setup", readFile(testsupport::binPath("setup")), 0755));
    ASSERT_TRUE(writeFile(folder + "/bundle.zip", readFile(bundlePath())));
    ASSERT_TRUE(writeFile(folder + "/installAgentURL.txt", kUrl));
    ASSERT_TRUE(writeFile(folder + "/InstallAgent.zip", readFile(agentPath())));
    testsupport::ProcessOptions options = sandboxOptions();
    options.env[kTestModeVariable] = c.value;
    const std::string destination = home() + "/installed " + c.name;
    const std::string record = sandbox_.file("record");
    const ProcessResult result =
        runInstaller(folder + "/setup", {"-record", record, "-destination", destination}, options);
    EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, "Installed bundle.zip into " + destination + "\n") << c.name;
    EXPECT_EQ(readFile(destination + "/app/readme.txt"), kReadme) << c.name;
    const std::vector<std::string> received = splitAtNul(readFile(record));
    ASSERT_GE(received.size(), 2u) << c.name;
    EXPECT_EQ(received[1], folder + "/bundle.zip") << c.name;
    // The agent was unpacked there too, and the payload files stay.
    EXPECT_TRUE(testsupport::pathExists(folder + "/install")) << c.name;
    EXPECT_TRUE(testsupport::pathExists(folder + "/bundle.zip")) << c.name;
  }
}

// A missing `unzip` is no failure of the unpacking step: the run finds no
// payload files, goes on to the download, and fails there.
TEST_F(InstallerEndToEndTest, GoesOnWhenUnzipIsMissing) {
  makePathFolder(Unzip::kMissing);
  const std::string installer = packInstaller(agentPath());
  testsupport::ProcessOptions options = sandboxOptions();
  options.env[kAgentUrlOverrideVariable] = kRefusedUrl;
  const ProcessResult result = runInstaller(installer, {}, options);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(lastLines(result.err, 1), "Installation failed.\n") << result.err;
  EXPECT_EQ(result.err.find("Internal error"), std::string::npos) << result.err;
  EXPECT_TRUE(testsupport::pathExists(cacheRoot()));
}

// An unpacking command ended by a signal stops the run at once. With dash
// as /bin/sh a signal that ends `unzip` alone comes back as the shell's exit
// status 128+n, so the signal here reaches the shell as well, as a terminal's
// interrupt or a kill of the whole command does.
TEST_F(InstallerEndToEndTest, StopsWhenTheUnpackingEndsByASignal) {
  const std::string record = sandbox_.file("record");
  int rows = 0;
  for (Unzip unzip : {Unzip::kInterruptedLikeATerminal, Unzip::kKilledWithItsShell}) {
    ++rows;
    ASSERT_EQ(system(("rm -rf " + shellQuote(binFolder()) + " && mkdir " +
                      shellQuote(binFolder())).c_str()),
              0);
    makePathFolder(unzip);
    const std::string installer = packInstaller(agentPath());
    const ProcessResult result = runInstaller(installer, {"-record", record}, sandboxOptions());
    const int row = static_cast<int>(unzip);
    EXPECT_EQ(result.exitCode, 255) << row << ": " << result.err;
    EXPECT_EQ(result.termSignal, 0) << row;
    EXPECT_EQ(result.err,
              "Internal error: Failed to initialize application installer (201)\n"
              "Installation failed.\n")
        << row;
    EXPECT_EQ(unpackingCommands(), rows) << row;
    EXPECT_FALSE(testsupport::pathExists(record)) << row << ": the agent must not run";
    EXPECT_FALSE(testsupport::pathExists(home() + "/.kestrel")) << row;
  }
}

}  // namespace
}  // namespace setup
