// The transfer over HTTPS, against the scriptable server with a certificate
// from a throw-away CA. The library keeps its default trust store, so each
// case runs in a child whose private mount namespace shows a CA bundle that
// also holds the test CA.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "setup/cache/cache_location.h"
#include "setup/download/download_transfer.h"
#include "setup/download/testing/agent_server_process.h"
#include "setup/download/testing/scoped_env.h"
#include "setup/download/testing/test_certificates.h"
#include "setup/download/testing/trust_namespace.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testing::AgentServerProcess;
using testing::jsonString;
using testing::LoggedRequest;

// Tail that ends every failure message in these cases, after the library's own error text; an
// expected message is built as prefix + kSuffix + the newline that appendMessage adds.
const std::string kSuffix =
    "\n\n. Check your internet connectivity, proxy server, firewall, and virus scanner settings "
    "and rerun the installer.";

// A function-local static gives appendMessage, a plain function with no captured state, a place to
// collect text; in the child it gathers that child's messages, which download() then writes to a
// file for the parent to read.
std::string& childMessages() {
  static std::string messages;
  return messages;
}

// Message sink handed to downloadFile: the bool is ignored and each message gets its own trailing
// newline, so a single error comes back as "text\n".
void appendMessage(const std::string& message, bool) { childMessages() += message + "\n"; }

// Certificates and the trust bundle are static and built once per suite, while each test gets its
// own HOME, work and served-file directories through its member initialisers.
class DownloadTransferTlsTest : public ::testing::Test {
 protected:
  // The bundle is written only when certificate generation succeeded; otherwise SetUp fails every
  // test with certs_->error instead of running against a missing bundle.
  static void SetUpTestSuite() {
    certDir_ = new testsupport::ScopedTempDir();
    certs_ = new testing::TestCertificates(testing::makeTestCertificates(certDir_->path()));
    bundle_ = certDir_->file("bundle.crt");
    if (certs_->ok) testing::writeBundleWithTestCa(certs_->caCert, bundle_);
  }
  static void TearDownTestSuite() {
    // certs_ is deleted before certDir_, the directory that holds its files.
    delete certs_;
    delete certDir_;
  }

  void SetUp() override {
    ASSERT_TRUE(certs_->ok) << certs_->error;
    std::string why;
    // Skips with the reason from canUseTrustedBundle rather than failing, so hosts where the trust
    // namespace cannot be used do not report errors.
    if (!testing::canUseTrustedBundle(bundle_, why)) GTEST_SKIP() << why;
    // Creates the agent cache folder with mode 0700 before any download; the served file's
    // content, "archive bytes", is what a successful download must leave in target().
    makeDirectoryPath(agentCacheRoot() + "installagent", 0700);
    testsupport::writeFile(files_.file("agent.zip"), "archive bytes");
  }

  struct Outcome {
    bool result = false;
    std::string messages;
  };
  // Runs downloadFile in the trust namespace and brings back what it said.
  Outcome download(const std::string& url) {
    const std::string messagesFile = files_.file("messages");
    const std::string target = work_.file("InstallAgent.zip");
    // The download runs in the child, so its result comes back only as exit code 0 or 1 and its
    // messages only through messagesFile.
    const std::optional<int> code = testing::runWithTrustedBundle(bundle_, [&] {
      const bool ok = downloadFile(url, target, appendMessage);
      testsupport::writeFile(messagesFile, childMessages());
      return ok ? 0 : 1;
    });
    // Any other exit code, or no code at all, means the child did not finish normally; that is
    // flagged here and then counts as a failed download.
    EXPECT_TRUE(code.has_value() && (*code == 0 || *code == 1));
    // Comparing an empty optional with 0 gives false, so a child that never returned a code reads
    // as result false.
    return {code == 0, testsupport::readFile(messagesFile)};
  }

  // JSON-quoted path of agent.zip, spliced into route tables as the "file" value.
  std::string servedFile() const { return jsonString(files_.file("agent.zip")); }
  std::string target() const { return work_.file("InstallAgent.zip"); }

  static testsupport::ScopedTempDir* certDir_;
  static testing::TestCertificates* certs_;
  static std::string bundle_;
  testsupport::ScopedTempDir home_;
  testing::ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  testing::ScopedEnv overrideEnv_{"QZ_INTERNAL_INSTALL_AGENT_URL", nullptr};
  testsupport::ScopedTempDir work_;
  testsupport::ScopedTempDir files_;
};

testsupport::ScopedTempDir* DownloadTransferTlsTest::certDir_ = nullptr;
testing::TestCertificates* DownloadTransferTlsTest::certs_ = nullptr;
std::string DownloadTransferTlsTest::bundle_;

TEST_F(DownloadTransferTlsTest, RedirectsFromHttpsStayOnHttps) {
  // Plain HTTP server that only serves as the redirect target; its request log shows whether the
  // HTTPS download ever left HTTPS.
  AgentServerProcess plain(R"({"/agent.zip": {"file": )" + servedFile() + "}}");
  ASSERT_TRUE(plain.started());
  struct Case {
    const char* name;
    std::string routes;
    bool result;
    std::string messages;
    std::vector<LoggedRequest> plainRequests;
  };
  const Case cases[] = {
      {"https origin, https redirect",
       R"({"/a": {"location": "/agent.zip"}, "/agent.zip": {"file": )" + servedFile() + "}}",
       true, "", {}},
      {"https origin, redirect to plain http refused",
       R"({"/a": {"location": )" + jsonString(plain.url("/agent.zip")) + "}}", false,
       "Error: Download process failed - Unsupported protocol" + kSuffix + "\n", {}},
  };
  // One HTTPS server serves both cases; setRoutes swaps its table before each, and "/a" answers
  // with the location that the download follows.
  AgentServerProcess server("{}", certs_->serverCert, certs_->serverKey);
  ASSERT_TRUE(server.started());
  for (const Case& c : cases) {
    server.setRoutes(c.routes);
    const Outcome outcome = download(server.url("/a"));
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(outcome.messages, c.messages) << c.name;
    // After a refused redirect the target reads as empty.
    EXPECT_EQ(testsupport::readFile(target()), c.result ? "archive bytes" : "") << c.name;
    // Both cases expect an empty log: the refused redirect never reaches the plain server.
    EXPECT_EQ(plain.requests(), c.plainRequests) << c.name;
  }
}

TEST_F(DownloadTransferTlsTest, PlainHttpOriginMayRedirectToHttps) {
  AgentServerProcess secure(R"({"/agent.zip": {"file": )" + servedFile() + "}}",
                            certs_->serverCert, certs_->serverKey);
  ASSERT_TRUE(secure.started());
  AgentServerProcess plain(R"({"/a": {"location": )" + jsonString(secure.url("/agent.zip")) +
                           "}}");
  ASSERT_TRUE(plain.started());

  const Outcome outcome = download(plain.url("/a"));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.messages, "");
  EXPECT_EQ(testsupport::readFile(target()), "archive bytes");
  // HEAD from the header pass, then GET for the body, both at the HTTPS server after the plain
  // origin's redirect.
  EXPECT_EQ(secure.requests(), (std::vector<LoggedRequest>{{"HEAD", "/agent.zip"},
                                                           {"GET", "/agent.zip"}}));
}

TEST_F(DownloadTransferTlsTest, UntrustedCertificateFailsTheHeaderPass) {
  // Outside the namespace the test CA is unknown: the library's own check.
  AgentServerProcess secure(R"({"/agent.zip": {"file": )" + servedFile() + "}}",
                            certs_->serverCert, certs_->serverKey);
  ASSERT_TRUE(secure.started());
  // Runs in this process, outside the namespace, so the test CA is unknown; the shared buffer is
  // cleared first because appendMessage only appends.
  childMessages().clear();
  EXPECT_FALSE(downloadFile(secure.url("/agent.zip"), target(), appendMessage));
  EXPECT_EQ(childMessages(),
            "Error: Download process failed - SSL peer certificate or SSH remote key was not OK" +
                kSuffix + "\n");
  // The handshake fails before the server logs any request.
  EXPECT_EQ(secure.requests(), std::vector<LoggedRequest>{});
}

}  // namespace
}  // namespace setup
