// Whole installers that fetch their install agent over HTTPS from nginx on
// loopback: the real `setup` packed by `mksetup` with only a URL, run as a
// child with a private HOME and PATH. The transfer library keeps its default
// trust store; each run happens in a private mount namespace whose system CA
// bundle also holds the throw-away CA that signed nginx's certificate.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "setup/download/testing/agent_server_process.h"
#include "setup/download/testing/nginx_server_process.h"
#include "setup/download/testing/test_certificates.h"
#include "setup/download/testing/trust_namespace.h"
#include "setup/driver/constants.h"
#include "setup/driver/shell_quote.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testing::LoggedRequest;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;

// Content packed into the app bundle and expected at the destination after every install.
constexpr char kReadme[] = "read me\n";
// Path under nginx's root where the agent is published; the installer is packed to fetch it, and
// the expected request logs name it.
constexpr char kAgentPath[] = "/agents/InstallAgent.zip";

// Returns true on exit code 0; a failure is also recorded as a non-fatal expectation with the
// command and its output, so callers wrap it in ASSERT_TRUE when they must stop.
bool shell(const std::string& command) {
  const ProcessResult result = testsupport::runProcess({"/bin/sh", "-c", command});
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.out << result.err;
  return result.exitCode == 0;
}

std::string sampleAgent() { return testsupport::binaryDir() + "/lib/InstallAgent.zip"; }

// "ETag: " + nginx's strong tag for a static file ("HEX-HEX" in quotes) + CR.
bool isNginxTagLine(const std::string& line) {
  const std::string prefix = "ETag: \"";
  const std::string end = "\"\r";
  // At least 3 tag bytes (hex, dash, hex) must lie between the opening and the closing quote-CR;
  // for example "ETag: \"5f-1a\"\r" yields the tag 5f-1a.
  if (line.size() < prefix.size() + end.size() + 3 || line.rfind(prefix, 0) != 0 ||
      line.compare(line.size() - end.size(), end.size(), end) != 0) {
    return false;
  }
  const std::string tag = line.substr(prefix.size(), line.size() - prefix.size() - end.size());
  const auto dash = tag.find('-');
  // Exactly one dash, neither first nor last, with only lowercase hex digits around it.
  return dash != std::string::npos && dash > 0 && dash + 1 < tag.size() &&
         tag.find_first_not_of("0123456789abcdef-") == std::string::npos &&
         tag.find('-', dash + 1) == std::string::npos;
}

// HEAD alone means the installer judged its cache current; HEAD then GET means it downloaded the
// agent.
const std::vector<LoggedRequest> kHeadOnly = {{"HEAD", kAgentPath}};
const std::vector<LoggedRequest> kHeadThenGet = {{"HEAD", kAgentPath}, {"GET", kAgentPath}};

class OnlineInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new testsupport::ScopedTempDir;
    certs_ = new testing::TestCertificates(testing::makeTestCertificates(shared_->path()));
    if (certs_->ok) testing::writeBundleWithTestCa(certs_->caCert, trustBundle());
    const std::string source = shared_->file("bundle-source");
    shell("mkdir -p " + shellQuote(source + "/app"));
    writeFile(source + "/app/readme.txt", kReadme);
    // zip -X leaves out extra file attributes from the app bundle.
    shell("cd " + shellQuote(source) + " && zip -q -X -r " + shellQuote(appBundle()) + " app");
    // A later release of the agent: the same files and one more, so the
    // archive differs in size and the server's entity tag changes with it.
    writeFile(shared_->file("RELEASE"), "2\n");
    // Copies the sample agent and adds RELEASE to the copy, so the newer archive holds the same
    // files plus one.
    shell("cp " + shellQuote(sampleAgent()) + " " + shellQuote(newerAgent()) + " && cd " +
          shellQuote(shared_->path()) + " && zip -q -X " + shellQuote(newerAgent()) +
          " RELEASE");
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete shared_;
  }
  static std::string trustBundle() { return shared_->file("trust-bundle.crt"); }
  static std::string appBundle() { return shared_->file("bundle.zip"); }
  static std::string newerAgent() { return shared_->file("InstallAgent-newer.zip"); }

  void SetUp() override {
    ASSERT_TRUE(certs_->ok) << certs_->error;
    std::string why;
    if (!testing::canUseTrustedBundle(trustBundle(), why)) GTEST_SKIP() << why;
    nginx_ = std::make_unique<testing::NginxServerProcess>(certs_->serverCert, certs_->serverKey);
    ASSERT_TRUE(nginx_->started()) << nginx_->error();
    ASSERT_TRUE(shell("mkdir -p " + shellQuote(nginx_->root() + "/agents") + " " +
                      shellQuote(home()) + " " + shellQuote(binFolder())));
    publishAgent(sampleAgent());
    // The installer runs with PATH set to this folder alone, so these symlinked tools are the only
    // commands it can find by name.
    for (const char* name : {"sh", "mkdir", "sleep", "unzip", "rm"}) {
      ASSERT_TRUE(shell("ln -s \"$(command -v " + std::string(name) + ")\" " +
                        shellQuote(binFolder() + "/" + name)));
    }
    // Packs the setup image, the app bundle and nginx's agent URL into one installer, so this step
    // needs nginx already created.
    const ProcessResult packed = testsupport::runProcess(
        {testsupport::binPath("mksetup"), "--image", testsupport::binPath("setup"), "--bundle",
         appBundle(), "--url", nginx_->url(kAgentPath), "--output", installer()});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
  }

  std::string home() const { return sandbox_.file("home"); }
  std::string binFolder() const { return sandbox_.file("bin"); }
  std::string installer() const { return sandbox_.file("setup.run"); }
  std::string destination() const { return sandbox_.file("installed"); }
  // kCacheRelativePath must end in a separator, since "installagent" and ".validatestring" are
  // appended directly.
  std::string cacheRoot() const { return home() + "/" + kCacheRelativePath; }
  std::string agentFolder() const { return cacheRoot() + "installagent"; }
  std::string validator() const { return cacheRoot() + ".validatestring"; }

  // Publishing a different archive changes the entity tag nginx sends, which is what makes the
  // next run download again.
  void publishAgent(const std::string& archive) {
    // Replaced by a rename, as a release would be: never a half-written file.
    const std::string published = nginx_->root() + kAgentPath;
    ASSERT_TRUE(shell("cp " + shellQuote(archive) + " " + shellQuote(published + ".new") +
                      " && mv " + shellQuote(published + ".new") + " " + shellQuote(published)));
  }

  // One installation that must succeed; returns the requests nginx saw.
  std::vector<LoggedRequest> installOnce() {
    // The log is cleared first, so the returned requests belong to this run alone.
    nginx_->clearRequests();
    testsupport::ProcessOptions options;
    // The installer sees only the sandbox HOME and PATH, none of the test's own environment.
    options.clearEnv = true;
    options.env = {{"HOME", home()}, {"PATH", binFolder()}};
    // commandWithTrustedBundle wraps the command so the installer runs in the private namespace
    // that trusts the test CA.
    const ProcessResult result = testsupport::runProcess(
        testing::commandWithTrustedBundle(trustBundle(),
                                          {installer(), "-destination", destination()}),
        options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Installed bundle.zip into " + destination() + "\n");
    EXPECT_EQ(readFile(destination() + "/app/readme.txt"), kReadme);
    // The destination is removed after each run so the next install starts empty, while the cache
    // under HOME is kept.
    shell("rm -rf " + shellQuote(destination()));
    return nginx_->requests();
  }

  static inline testsupport::ScopedTempDir* shared_ = nullptr;
  static inline testing::TestCertificates* certs_ = nullptr;
  testsupport::ScopedTempDir sandbox_;
  std::unique_ptr<testing::NginxServerProcess> nginx_;
};

TEST_F(OnlineInstallTest, FreshDownloadInstallsAndKeepsTheAgent) {
  // A fresh HOME has no validator, so the first run downloads and unpacks the agent into
  // agentFolder.
  EXPECT_EQ(installOnce(), kHeadThenGet);

  EXPECT_EQ(readFile(agentFolder() + "/install"),
            readFile(testsupport::sourceDir() + "/sample_agent/install"));
  // nginx's strong tag, as the header line came: field name, quotes, CR.
  EXPECT_TRUE(isNginxTagLine(readFile(validator()))) << readFile(validator());
}

TEST_F(OnlineInstallTest, SecondRunMakesOneHeadRequestAndReusesTheCache) {
  ASSERT_EQ(installOnce(), kHeadThenGet);
  const std::string tag = readFile(validator());
  // The marker survives only if the agent folder is not replaced, which shows that the second run
  // reused the cache after its HEAD found the stored tag current.
  ASSERT_TRUE(writeFile(agentFolder() + "/marker", "kept"));

  EXPECT_EQ(installOnce(), kHeadOnly);
  EXPECT_EQ(readFile(agentFolder() + "/marker"), "kept");
  EXPECT_EQ(readFile(validator()), tag);
}

TEST_F(OnlineInstallTest, ChangedArchiveIsDownloadedAgain) {
  ASSERT_EQ(installOnce(), kHeadThenGet);
  const std::string oldTag = readFile(validator());
  ASSERT_TRUE(writeFile(agentFolder() + "/marker", "old agent"));
  // The newer archive differs in size, so nginx's tag changes and the stored validator no longer
  // matches.
  publishAgent(newerAgent());

  EXPECT_EQ(installOnce(), kHeadThenGet);
  // The old folder is replaced rather than merged, so the marker is gone and the new RELEASE file
  // is present.
  EXPECT_FALSE(testsupport::pathExists(agentFolder() + "/marker"));
  EXPECT_EQ(readFile(agentFolder() + "/RELEASE"), "2\n");
  EXPECT_NE(readFile(validator()), oldTag);

  // With the new tag stored, a third run goes back to HEAD only.
  EXPECT_EQ(installOnce(), kHeadOnly);
}

}  // namespace
}  // namespace setup
