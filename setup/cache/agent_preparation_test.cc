/*
 * Tests prepareInstallAgent and findPayloadAgentArchive against a fixture that points HOME at a
 * temporary directory, sets the URL override variable with no value and provides a payload
 * directory. The first group covers agent archives carried in the payload: which names match,
 * which listed one wins, separator handling and unpack failures. These use an unreachable URL, so
 * any attempted download would show up as a message. CachedAgentTest adds a loopback server whose
 * route, ETag and request log each test controls. It checks download, reuse while the tag stays
 * the same, replacement, half-finished unpacks and caches that other accounts could write.
 */
#include "setup/cache/agent_preparation.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/cache/cache_location.h"
#include "setup/cache/test_archive.h"
#include "setup/download/entity_tag.h"
#include "setup/download/testing/agent_server_process.h"
#include "setup/driver/scoped_env_var.h"
#include "setup/driver/test_sink.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::CapturedMessages;
using testhelp::ScopedEnvVar;
namespace fs = std::filesystem;

// The two messages an unpack failure is expected to produce, in this order.
const char* const kUnzipFailed = "Failed to unzip the install agent";
const char* const kInitializeFailed = "Failed to initialize the install agent.";
// Nothing listens on port 1: a download attempted there fails with a message.
const char* const kNoServer = "http://127.0.0.1:1/InstallAgent.zip";

// A private HOME, a payload directory and no URL override.
class AgentPreparationTest : public ::testing::Test {
 public:
  std::string payloadDir() const { return payload_.path(); }
  std::string cacheRoot() const { return agentCacheRoot(); }
  std::string agentFolder() const { return cacheRoot() + "installagent"; }
  // The product folder under the private HOME; its absence shows the cache was never created.
  bool cacheExists() const { return testsupport::pathExists(home_.file(".kestrel")); }

  // Defaults to the unreachable URL, so any download attempt fails with a message the test can
  // see.
  std::string prepare(const std::string& url = kNoServer) const {
    return prepareInstallAgent(payloadDir(), url, testhelp::capturingSink);
  }

  testsupport::ScopedTempDir home_, payload_, files_;
  // home_ is declared before this member, so its path exists when HOME is set during construction.
  ScopedEnvVar homeVariable_{"HOME", home_.path()};
  ScopedEnvVar overrideVariable_{"QZ_INTERNAL_INSTALL_AGENT_URL", std::nullopt};
};

TEST_F(AgentPreparationTest, PayloadArchiveIsUnpackedIntoThePayloadWithoutCacheOrNetwork) {
  ASSERT_TRUE(testhelp::writeAgentArchive(payload_.file("InstallAgent.zip"), "payload"));
  CapturedMessages messages;
  // The start script is taken from the payload itself, not from the cache.
  EXPECT_EQ(prepare(), payloadDir() + "/install");
  EXPECT_TRUE(messages.texts().empty()) << "a download would have failed with a message";
  EXPECT_EQ(testsupport::readFile(payload_.file("lib/agent.dat")), "agent data payload");
  // A payload archive never causes the cache folder to be created.
  EXPECT_FALSE(cacheExists());
}

TEST_F(AgentPreparationTest, PayloadArchiveNamesAreMatchedByteForByte) {
  struct Case {
    std::vector<std::string> entries;
    std::string found;  // "" for none
  };
  // Case, the underscore after the prefix, a leading character and the exact .zip ending all
  // matter; an empty middle part is accepted.
  const std::vector<Case> cases = {
      {{"InstallAgent.zip"}, "InstallAgent.zip"},
      {{"InstallAgent_Q1187e_Update_6_korvex7.zip"}, "InstallAgent_Q1187e_Update_6_korvex7.zip"},
      {{"InstallAgent_.zip"}, "InstallAgent_.zip"},
      {{"installagent_x.zip"}, ""},
      {{"InstallAgent_x.ZIP"}, ""},
      {{"InstallAgentX.zip"}, ""},
      {{"installagent.zip"}, ""},
      {{"InstallAgent_x.zip.part"}, ""},
      {{"XInstallAgent_x.zip"}, ""},
      {{"InstallAgent_"}, ""},
      {{"bundle.zip", "installAgentURL.txt"}, ""},
      // The fixed name wins over any listed one.
      {{"InstallAgent_a.zip", "InstallAgent.zip"}, "InstallAgent.zip"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so one case's entries cannot leak into the next.
    testsupport::ScopedTempDir dir;
    for (const auto& entry : c.entries) ASSERT_TRUE(testsupport::writeFile(dir.file(entry), ""));
    EXPECT_EQ(findPayloadAgentArchive(dir.path()), c.found.empty() ? "" : dir.file(c.found))
        << c.entries.front();
  }
  // A missing payload directory gives "" rather than an error.
  EXPECT_EQ(findPayloadAgentArchive(payload_.file("missing")), "");
}

TEST_F(AgentPreparationTest, FirstListedArchiveIsTaken) {
  for (const char* name : {"InstallAgent_c.zip", "InstallAgent_a.zip", "InstallAgent_b.zip",
                           "InstallAgent_e.zip", "InstallAgent_d.zip"}) {
    ASSERT_TRUE(testhelp::writeAgentArchive(payload_.file(name), name));
  }
  // The expected winner is whatever readdir lists first, skipping dot entries, because the code
  // takes listing order, not sorted order.
  std::string first;
  DIR* listing = opendir(payloadDir().c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') {
      first = entry->d_name;
      break;
    }
  }
  closedir(listing);

  EXPECT_EQ(findPayloadAgentArchive(payloadDir()), payload_.file(first));
  CapturedMessages messages;
  EXPECT_EQ(prepare(), payloadDir() + "/install");
  // The archive that is found is also the one unpacked, as its marker text shows.
  EXPECT_EQ(testsupport::readFile(payload_.file("lib/agent.dat")), "agent data " + first);
}

TEST_F(AgentPreparationTest, PayloadDirEndingInSeparatorGetsNoSecondOne) {
  const std::string dir = payloadDir() + "/";
  ASSERT_TRUE(testhelp::writeAgentArchive(payload_.file("InstallAgent_x.zip"), "listed"));
  EXPECT_EQ(findPayloadAgentArchive(dir), payload_.file("InstallAgent_x.zip"));
  ASSERT_TRUE(testhelp::writeAgentArchive(payload_.file("InstallAgent.zip"), "fixed"));
  // With a trailing separator, the fixed name is appended with no second "/".
  EXPECT_EQ(findPayloadAgentArchive(dir), dir + "InstallAgent.zip");

  CapturedMessages messages;
  // The script path is built from the path as given, trailing separator included.
  EXPECT_EQ(prepareInstallAgent(dir, kNoServer, testhelp::capturingSink), dir + "install");
  EXPECT_EQ(testsupport::readFile(payload_.file("lib/agent.dat")), "agent data fixed");
}

TEST_F(AgentPreparationTest, PayloadArchiveThatCannotBeUnpackedGivesBothMessages) {
  struct Case {
    std::string what;
    void (*make)(const std::string& path);
  };
  const std::vector<Case> cases = {
      {"a matching directory", [](const std::string& p) { fs::create_directory(p); }},
      {"a damaged archive",
       [](const std::string& p) {
         testhelp::writeAgentArchive(p, "damaged");
         testhelp::damageBytes(p, "agent data damaged");
       }},
  };
  for (const auto& c : cases) {
    testsupport::ScopedTempDir payload;
    c.make(payload.file("InstallAgent_dir.zip"));
    CapturedMessages messages;
    EXPECT_EQ(prepareInstallAgent(payload.path(), kNoServer, testhelp::capturingSink), "")
        << c.what;
    // Both failures are reported, unzip first, and neither leads to a download attempt.
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{kUnzipFailed, kInitializeFailed}))
        << c.what;
    EXPECT_TRUE(testhelp::allSentAsErrors());
  }
  // Neither failure falls back to the cache.
  EXPECT_FALSE(cacheExists());
}

// The cache branch, against a loopback server that serves agent archives.
class CachedAgentTest : public AgentPreparationTest {
 public:
  void SetUp() override {
    // Two archive versions are prepared; SetUp serves v1 with tag "v1".
    ASSERT_TRUE(testhelp::writeAgentArchive(files_.file("v1.zip"), "v1"));
    ASSERT_TRUE(testhelp::writeAgentArchive(files_.file("v2.zip"), "v2"));
    serve("v1.zip", "\"v1\"");
    ASSERT_TRUE(server_.started());
  }

  // Replaces the route and empties the request log, so later assertions see only new requests.
  void serve(const std::string& file, const std::string& etag) {
    server_.setRoutes(R"({"/agent.zip": {"file": )" + testing::jsonString(files_.file(file)) +
                      R"(, "etag": )" + testing::jsonString(etag) + "}}");
    server_.clearRequests();
  }
  std::string url() const { return server_.url("/agent.zip"); }

  // Runs the preparation in a payload directory of its own, as each run has.
  std::string prepareInNewPayload(std::string* payloadUsed = nullptr) {
    // Each payload directory stays alive until the test ends, so earlier runs' files remain in
    // place.
    payloads_.emplace_back(std::make_unique<testsupport::ScopedTempDir>());
    if (payloadUsed != nullptr) *payloadUsed = payloads_.back()->path();
    return prepareInstallAgent(payloads_.back()->path(), url(), testhelp::capturingSink);
  }

  std::string cachedMarker() const {
    return testsupport::readFile(agentFolder() + "/lib/agent.dat");
  }
  std::vector<std::string> cacheRootEntries() const {
    return testsupport::listDirectory(cacheRoot());
  }

  testing::AgentServerProcess server_;
  std::vector<std::unique_ptr<testsupport::ScopedTempDir>> payloads_;
};

using Requests = std::vector<testing::LoggedRequest>;
const Requests kHeadOnly = {{"HEAD", "/agent.zip"}};
const Requests kHeadAndGet = {{"HEAD", "/agent.zip"}, {"GET", "/agent.zip"}};

TEST_F(CachedAgentTest, DownloadIsUnpackedIntoTheCacheAndReusedWhileCurrent) {
  CapturedMessages messages;
  const std::string script = agentFolder() + "/install";
  EXPECT_EQ(prepareInNewPayload(), script);
  // A first run with no cache sends a HEAD, then a GET.
  EXPECT_EQ(server_.requests(), kHeadAndGet);
  EXPECT_EQ(cachedMarker(), "agent data v1");
  // The cache root holds only the validator file and the agent folder; the downloaded archive goes
  // to the payload directory.
  EXPECT_EQ(cacheRootEntries(), (std::vector<std::string>{".validatestring", "installagent"}));
  struct stat info;
  ASSERT_EQ(stat(agentFolder().c_str(), &info), 0);
  // The agent folder is created with owner-only permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  server_.clearRequests();
  EXPECT_EQ(prepareInNewPayload(), script);
  EXPECT_EQ(server_.requests(), kHeadOnly) << "the current agent is not fetched again";

  // A new tag on the server makes the next run download and unpack again, replacing the cached
  // agent.
  serve("v2.zip", "\"v2\"");
  EXPECT_EQ(prepareInNewPayload(), script);
  EXPECT_EQ(server_.requests(), kHeadAndGet);
  EXPECT_EQ(cachedMarker(), "agent data v2");
  EXPECT_EQ(cacheRootEntries(), (std::vector<std::string>{".validatestring", "installagent"}));
  // None of the three runs reports anything.
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(CachedAgentTest, FailedDownloadEndsWithItsOwnMessageOnly) {
  // A 404 ends the run with the download's own message and no unpack messages.
  server_.setRoutes(R"({"/agent.zip": {"status": 404}})");
  CapturedMessages messages;
  EXPECT_EQ(prepareInNewPayload(), "");
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0].rfind("Could not reach the download server.", 0), 0u);
}

// An unpack that breaks off after writing the start script, with the
// validator already stored: a later run must not trust that folder.
TEST_F(CachedAgentTest, HalfUnpackedAgentIsNeverTrustedLater) {
  testsupport::ScopedTempDir fakeBin;
  ASSERT_TRUE(testhelp::writeHalfUnpackingUnzip(fakeBin.path()));
  CapturedMessages messages;
  {
    // Putting the fake bin directory first on PATH makes its unzip the one found, but only inside
    // this block.
    ScopedEnvVar path("PATH", fakeBin.path() + ":" + std::getenv("PATH"));
    EXPECT_EQ(prepareInNewPayload(), "");
  }
  EXPECT_EQ(messages.texts(), (std::vector<std::string>{kUnzipFailed, kInitializeFailed}));
  // No complete unpacked agent is reported afterwards.
  EXPECT_EQ(findUnpackedAgent(), "");
  // The download removed the old folder; the failed unpack put nothing back.
  EXPECT_EQ(cacheRootEntries(), std::vector<std::string>{".validatestring"});

  server_.clearRequests();
  EXPECT_EQ(prepareInNewPayload(), agentFolder() + "/install");
  EXPECT_EQ(server_.requests(), kHeadAndGet) << "the same tag, but no complete agent to reuse";
  // The second run rebuilt the cache from v1.
  EXPECT_EQ(cachedMarker(), "agent data v1");
}

// What another account may have planted: a complete agent whose validator
// matches what the server offers, so a trusting run would start it.
void plantAgent(const CachedAgentTest& test) {
  makeDirectoryPath(test.agentFolder(), 0700);
  testsupport::writeFile(test.agentFolder() + "/install", "touch planted-agent-ran\n");
  testsupport::writeFile(test.agentFolder() + "/planted", "planted");
  // The stored validator matches the tag SetUp serves, so only the privacy check stops this agent
  // from being reused.
  testsupport::writeFile(validatorPath(test.cacheRoot()), "ETag: \"v1\"\r");
}

TEST_F(CachedAgentTest, CacheOthersCouldWriteIsNotUsed) {
  struct Case {
    std::string what;
    std::string level;  // below HOME
    void (*spoil)(const std::string& path);
    bool needsRoot;
  };
  // Folders below HOME that the cases spoil, from the product folder down to the agent folder.
  const std::string kestrel = ".kestrel";
  const std::string platform = ".kestrel/app_installer_cache/Q1187e/korvex7";
  const std::string agent = platform + "/installagent";
  const std::vector<Case> cases = {
      {"group-writable product folder", kestrel, [](const std::string& p) { chmod(p.c_str(), 0775); },
       false},
      {"world-writable agent folder", agent, [](const std::string& p) { chmod(p.c_str(), 0777); },
       false},
      {"platform folder of another user", platform,
       [](const std::string& p) { chown(p.c_str(), 65534, static_cast<gid_t>(-1)); }, true},
      {"product folder of another user", kestrel,
       [](const std::string& p) { chown(p.c_str(), 65534, static_cast<gid_t>(-1)); }, true},
  };
  for (const auto& c : cases) {
    // Changing a file's owner needs root, so those cases are skipped otherwise.
    if (c.needsRoot && geteuid() != 0) continue;
    // Each case starts from a freshly planted cache.
    fs::remove_all(home_.file(".kestrel"));
    plantAgent(*this);
    c.spoil(home_.file(c.level));
    server_.clearRequests();
    CapturedMessages messages;
    std::string payload;

    const std::string script = prepareInNewPayload(&payload);
    // The agent is unpacked into this run's own payload instead of the cache.
    EXPECT_EQ(script, payload + "/install") << c.what;
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"The install agent cache " + home_.file(c.level) +
                                       " is not private to this user; it is not used for this run."})
        << c.what;
    EXPECT_TRUE(testhelp::allSentAsErrors());
    // The archive is fetched in full even though the planted validator matches, because the cache
    // is not read.
    EXPECT_EQ(server_.requests(), kHeadAndGet) << c.what;
    EXPECT_EQ(testsupport::readFile(payload + "/lib/agent.dat"), "agent data v1") << c.what;
    // The cache is left exactly as it was found.
    EXPECT_EQ(testsupport::readFile(agentFolder() + "/planted"), "planted") << c.what;
    EXPECT_EQ(testsupport::readFile(validatorPath(cacheRoot())), "ETag: \"v1\"\r") << c.what;
    EXPECT_EQ(cacheRootEntries(), (std::vector<std::string>{".validatestring", "installagent"}))
        << c.what;
  }
}

TEST_F(CachedAgentTest, CacheThatCannotBeMadeIsPassedOver) {
  // A file where the product folder belongs: the cache cannot be made.
  ASSERT_TRUE(testsupport::writeFile(home_.file(".kestrel"), "not a folder"));
  CapturedMessages messages;
  std::string payload;
  const std::string script = prepareInNewPayload(&payload);
  // The run still succeeds, from the payload.
  EXPECT_EQ(script, payload + "/install");
  EXPECT_EQ(messages.texts(),
            std::vector<std::string>{"The install agent cache " + home_.file(".kestrel") +
                                     " is not a folder; it is not used for this run."});
  // The blocking file is left untouched.
  EXPECT_EQ(testsupport::readFile(home_.file(".kestrel")), "not a folder");
}

TEST_F(CachedAgentTest, PassedOverCacheStillReportsAFailedDownload) {
  fs::create_directories(home_.file(".kestrel"));
  // A world-writable product folder forces the run to bypass the cache.
  chmod(home_.file(".kestrel").c_str(), 0777);
  server_.setRoutes(R"({"/agent.zip": {"status": 500}})");
  CapturedMessages messages;
  EXPECT_EQ(prepareInNewPayload(), "");
  // The privacy message comes first, then the download failure.
  ASSERT_EQ(messages.texts().size(), 2u);
  EXPECT_EQ(messages.texts()[1].rfind("Error: Download process failed. Received an HTTP code: 500.", 0),
            0u);
}

}  // namespace
}  // namespace setup
