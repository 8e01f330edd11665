/*
 * Tests the two-pass download against a local AgentServerProcess that logs each request's method
 * and path. The server's routes are JSON that set, for each path, a status, served file, tag,
 * redirect or fault. A fixture gives each test a temporary HOME, so agentCacheRoot points into
 * scratch space. A static list records every message sent to the sink. Each test checks the
 * result, the messages, the target's bytes, the request log, and whether the agent folder and
 * validator survived. Table tests call resetHome per row so every row starts from an empty cache
 * and no messages. The last test forks a child to measure memory while a large body streams.
 */
#include "setup/download/download_transfer.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/cache/cache_location.h"
#include "setup/download/entity_tag.h"
#include "setup/download/testing/agent_server_process.h"
#include "setup/download/testing/scoped_env.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testing::AgentServerProcess;
using testing::jsonString;
using testing::LoggedRequest;
using testing::ScopedEnv;

// This is the tail of every libcurl-level error, as suffix() builds it: two line feeds, ". " and
// the advice.
const std::string kSuffix =
    "\n\n. Check your internet connectivity, proxy server, firewall, and virus scanner settings "
    "and rerun the installer.";
// The advice alone, which follows the messages about HTTP status.
const std::string kAdvice =
    "Check your internet connectivity, proxy server, firewall, and virus scanner settings and "
    "rerun the installer.";

// A function-local static lets recordMessage, a free function with no captured state, serve as the
// sink. The fixture clears it, because messages from earlier tests would otherwise remain.
std::vector<std::string>& sentMessages() {
  static std::vector<std::string> messages;
  return messages;
}

// The transfer code sends every message as an error, so a message that is not an error fails here.
void recordMessage(const std::string& message, bool isError) {
  EXPECT_TRUE(isError) << message;
  sentMessages().push_back(message);
}

// The term i / 7 keeps 131 * i from repeating every 256 bytes, so a lost or misplaced chunk
// changes the comparison. For example, i = 7 gives (917 + 1) & 0xff = 150.
std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// A sandboxed HOME (so the cache lies in a temporary folder), a work folder
// for the target file and an archive the server can serve.
class DownloadTransferTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: home_ comes first, then homeEnv_ reads its path.
  // overrideEnv_ keeps the override variable absent, which the first call of
  // UsesTheOverrideUrlEvenWhenEmpty depends on to reach the default URL.
  DownloadTransferTest()
      : home_(std::make_unique<testsupport::ScopedTempDir>()),
        homeEnv_("HOME", home_->path().c_str()),
        overrideEnv_("QZ_INTERNAL_INSTALL_AGENT_URL", nullptr) {
    // At 300 KiB the archive is larger than the 256 KiB stdio buffer of the target, so data
    // reaches the file during the transfer as well as at the final flush.
    archive_ = patternBytes(300 * 1024);
    testsupport::writeFile(files_.file("agent.zip"), archive_);
    prepareCache();
    sentMessages().clear();
  }

  // As the caller does before a download: the cache root and an empty agent folder.
  void prepareCache() { makeDirectoryPath(agentFolder(), 0700); }

  // A fresh, empty HOME for the next case of a table.
  void resetHome() {
    // Replacing home_ removes the old temporary HOME. homeEnv_ is moved to the new one so
    // agentCacheRoot follows it.
    home_ = std::make_unique<testsupport::ScopedTempDir>();
    homeEnv_.set(home_->path().c_str());
    prepareCache();
    // downloadFile recreates the target empty before any request, so removing it here means a row
    // sees only what that row wrote.
    std::remove(target().c_str());
    sentMessages().clear();
  }

  std::string archivePath() const { return files_.file("agent.zip"); }
  std::string target() const { return work_.file("InstallAgent.zip"); }
  std::string cacheRoot() const { return agentCacheRoot(); }
  std::string agentFolder() const { return cacheRoot() + "installagent"; }
  std::string validator() const { return validatorPath(cacheRoot()); }

  // What an earlier run left: an unpacked agent (with a marker file) and a
  // validator, each only when asked for.
  void seedCache(bool withAgent, const std::optional<std::string>& validatorContent) {
    prepareCache();
    // The tests treat a folder holding install as an unpacked agent. The marker tells the old
    // agent apart from anything written later.
    if (withAgent) {
      testsupport::writeFile(agentFolder() + "/install", "exit 0\n");
      testsupport::writeFile(agentFolder() + "/marker", "old agent");
    }
    if (validatorContent) testsupport::writeFile(validator(), *validatorContent);
  }

  // The marker survives only when the agent folder was not retired.
  bool agentKept() const { return testsupport::pathExists(agentFolder() + "/marker"); }

  // Held by pointer so that resetHome can swap in a fresh HOME partway through a test.
  std::unique_ptr<testsupport::ScopedTempDir> home_;
  ScopedEnv homeEnv_;
  ScopedEnv overrideEnv_;
  testsupport::ScopedTempDir work_;
  testsupport::ScopedTempDir files_;
  std::string archive_;
};

// The header pass follows the whole redirect chain before the body pass follows it again. So
// {"/a", "/b"} gives HEAD /a, HEAD /b, GET /a, GET /b.
std::vector<LoggedRequest> headThenGet(const std::vector<std::string>& paths) {
  std::vector<LoggedRequest> requests;
  for (const auto& path : paths) requests.push_back({"HEAD", path});
  for (const auto& path : paths) requests.push_back({"GET", path});
  return requests;
}

// The validator keeps the whole tag line as the server sent it, up to the carriage return before
// the line feed.
TEST_F(DownloadTransferTest, FetchesTheArchiveAndStoresTheValidator) {
  AgentServerProcess server(R"({"/agent.zip": {"file": )" + jsonString(archivePath()) +
                            R"(, "etag": "\"v1\""}})");
  ASSERT_TRUE(server.started());

  EXPECT_TRUE(downloadFile(server.url("/agent.zip"), target(), recordMessage));

  EXPECT_EQ(sentMessages(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::readFile(target()), archive_);
  EXPECT_EQ(testsupport::readFile(validator()), "ETag: \"v1\"\r");
  EXPECT_EQ(server.requests(), headThenGet({"/agent.zip"}));
}

// Each row: the routes, the path asked for, the result, the one message (or
// none), the target's content and the requests the server saw.
TEST_F(DownloadTransferTest, JudgesOnlyTheLastStatusOfTheHeaderPass) {
  struct Case {
    const char* name;
    std::string routes;
    bool result;
    std::string message;
    std::string targetContent;
    std::vector<LoggedRequest> requests;
  };
  const std::string file = jsonString(archivePath());
  // Only the last status of the header pass is judged. A 405 to HEAD fails even though the GET
  // would succeed. A 302 with no Location, or a 503 on the GET only, passes, and that response's
  // body becomes the target. Redirects to ftp or file are refused during the HEAD pass, because
  // only http and https are allowed.
  const Case cases[] = {
      {"404",
       R"({"/a": {"status": 404}})",
       false,
       "Could not reach the download server. " + kAdvice,
       "",
       {{"HEAD", "/a"}}},
      {"405 to HEAD only",
       R"({"/a": {"file": )" + file + R"(, "head_status": 405}})",
       false,
       "Error: Download process failed. Received an HTTP code: 405. " + kAdvice,
       "",
       {{"HEAD", "/a"}}},
      {"400",
       R"({"/a": {"status": 400}})",
       false,
       "Error: Download process failed. Received an HTTP code: 400. " + kAdvice,
       "",
       {{"HEAD", "/a"}}},
      {"500",
       R"({"/a": {"status": 500}})",
       false,
       "Error: Download process failed. Received an HTTP code: 500. " + kAdvice,
       "",
       {{"HEAD", "/a"}}},
      {"redirect chain followed",
       R"({"/a": {"status": 301, "location": "/b"}, "/b": {"status": 302, "location": "/c"},
           "/c": {"status": 307, "location": "/d"}, "/d": {"file": )" +
           file + "}}",
       true,
       "",
       archive_,
       headThenGet({"/a", "/b", "/c", "/d"})},
      {"redirect chain ending in 404",
       R"({"/a": {"status": 302, "location": "/gone"}})",
       false,
       "Could not reach the download server. " + kAdvice,
       "",
       {{"HEAD", "/a"}, {"HEAD", "/gone"}}},
      {"final 3xx without Location",
       R"({"/a": {"status": 302, "body": "moved, but where?"}})",
       true,
       "",
       "moved, but where?",
       headThenGet({"/a"})},
      {"error status on the GET only",
       R"({"/a": {"get_status": 503, "body": "maintenance page"}})",
       true,
       "",
       "maintenance page",
       headThenGet({"/a"})},
      {"small chunks arrive whole",
       R"({"/a": {"file": )" + file + R"(, "chunk_size": 1000}})",
       true,
       "",
       archive_,
       headThenGet({"/a"})},
      {"redirect to another protocol refused",
       R"({"/a": {"status": 302, "location": "ftp://127.0.0.1:1/agent.zip"}})",
       false,
       "Error: Download process failed - Unsupported protocol" + kSuffix,
       "",
       {{"HEAD", "/a"}}},
      {"redirect to a local file refused",
       R"({"/a": {"status": 302, "location": "file:///etc/hostname"}})",
       false,
       "Error: Download process failed - Unsupported protocol" + kSuffix,
       "",
       {{"HEAD", "/a"}}},
  };
  AgentServerProcess server;
  ASSERT_TRUE(server.started());
  // One server serves every row; new routes and an empty log isolate each row.
  for (const Case& c : cases) {
    resetHome();
    server.setRoutes(c.routes);
    server.clearRequests();

    EXPECT_EQ(downloadFile(server.url("/a"), target(), recordMessage), c.result) << c.name;

    const std::vector<std::string> expected =
        c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message};
    EXPECT_EQ(sentMessages(), expected) << c.name;
    // Failing rows expect an empty target, because the file was created before the first request.
    EXPECT_EQ(testsupport::readFile(target()), c.targetContent) << c.name;
    EXPECT_EQ(server.requests(), c.requests) << c.name;
  }
}

// In each case downloadFile fails before the server sees any request. Opening the target fails,
// and strerror gives ENOENT or EISDIR. Or libcurl rejects an empty URL or a protocol other than
// http(s) when the first pass is performed.
TEST_F(DownloadTransferTest, FailsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string url;
    std::string targetPath;
    std::string message;
  };
  AgentServerProcess server(R"({"/a": {"file": )" + jsonString(archivePath()) + "}}");
  ASSERT_TRUE(server.started());
  const Case cases[] = {
      {"target in a missing folder", server.url("/a"), work_.file("missing/InstallAgent.zip"),
       "Internal Error: Failed to create local download cache - No such file or "
       "directory.\n\nPlease rerun the installer."},
      {"target is a folder", server.url("/a"), work_.path(),
       "Internal Error: Failed to create local download cache - Is a directory.\n\nPlease rerun "
       "the installer."},
      {"empty URL", "", target(),
       "Error: Download process failed - URL using bad/illegal format or missing URL" + kSuffix},
      {"protocol other than http(s)", "ftp://127.0.0.1:1/a", target(),
       "Error: Download process failed - Unsupported protocol" + kSuffix},
      {"local file URL", "file://" + archivePath(), target(),
       "Error: Download process failed - Unsupported protocol" + kSuffix},
  };
  for (const Case& c : cases) {
    sentMessages().clear();
    EXPECT_FALSE(downloadFile(c.url, c.targetPath, recordMessage)) << c.name;
    EXPECT_EQ(sentMessages(), std::vector<std::string>{c.message}) << c.name;
  }
  // The log stays empty across all five cases.
  EXPECT_EQ(server.requests(), std::vector<LoggedRequest>{});
}

TEST_F(DownloadTransferTest, UnreachableServerFailsEvenWithACurrentAgent) {
  // A port that was just free: nothing listens on it.
  int port = 0;
  {
    // The scope stops the server, so its port is most likely free by the time of the request.
    AgentServerProcess closed;
    ASSERT_TRUE(closed.started());
    port = closed.port();
  }
  // A failed header pass returns before the cache is consulted, so even an agent whose validator
  // matches leads to failure, and the agent is left in place.
  seedCache(true, "ETag: \"v1\"\r");

  EXPECT_FALSE(downloadFile("http://127.0.0.1:" + std::to_string(port) + "/a", target(),
                            recordMessage));
  EXPECT_EQ(sentMessages(),
            std::vector<std::string>{"Error: Download process failed - Couldn't connect to server" +
                                     kSuffix});
  EXPECT_TRUE(agentKept());
}

// Set but empty, the variable still replaces the default URL, and libcurl rejects the empty URL.
TEST_F(DownloadTransferTest, UsesTheOverrideUrlEvenWhenEmpty) {
  AgentServerProcess server(R"({"/default": {"body": "default"}, "/override": {"body": "over"}})");
  ASSERT_TRUE(server.started());

  EXPECT_TRUE(downloadAgentArchive(target(), server.url("/default"), recordMessage));
  EXPECT_EQ(testsupport::readFile(target()), "default");
  {
    ScopedEnv set("QZ_INTERNAL_INSTALL_AGENT_URL", server.url("/override").c_str());
    EXPECT_TRUE(downloadAgentArchive(target(), server.url("/default"), recordMessage));
    EXPECT_EQ(testsupport::readFile(target()), "over");
  }
  {
    ScopedEnv set("QZ_INTERNAL_INSTALL_AGENT_URL", "");
    EXPECT_FALSE(downloadAgentArchive(target(), server.url("/default"), recordMessage));
    EXPECT_EQ(sentMessages(),
              std::vector<std::string>{
                  "Error: Download process failed - URL using bad/illegal format or missing URL" +
                  kSuffix});
  }
  // The empty override never reaches the server; each call that succeeded logged one HEAD and one
  // GET.
  EXPECT_EQ(server.requests(), (std::vector<LoggedRequest>{{"HEAD", "/default"},
                                                           {"GET", "/default"},
                                                           {"HEAD", "/override"},
                                                           {"GET", "/override"}}));
}

// The server stops partway through the body, so libcurl reports a partial file. The old agent was
// already retired before the body pass, and storeValidator never runs, so the old validator stays.
TEST_F(DownloadTransferTest, BodyCutOffLeavesThePartialFileAndNoAgent) {
  AgentServerProcess server(R"({"/a": {"file": )" + jsonString(archivePath()) +
                            R"(, "etag": "\"new\"", "truncate": true}})");
  ASSERT_TRUE(server.started());
  seedCache(true, "ETag: \"old\"\r");

  EXPECT_FALSE(downloadFile(server.url("/a"), target(), recordMessage));

  EXPECT_EQ(sentMessages(), std::vector<std::string>{
                                "Error: Download process failed - Transferred a partial file" +
                                kSuffix});
  // The received half, 153600 bytes, reaches the file when TargetFile closes the stream on return.
  EXPECT_EQ(testsupport::readFile(target()), archive_.substr(0, archive_.size() / 2));
  EXPECT_FALSE(testsupport::pathExists(agentFolder()));
  EXPECT_EQ(testsupport::readFile(validator()), "ETag: \"old\"\r");
}

// 1000 bytes fit in the 256 KiB buffer, so the failure appears only at the final fflush, which
// reports CURLE_WRITE_ERROR. 3 MiB forces writes during the transfer; fwrite then returns short
// and libcurl aborts with the same code, so both give one message.
TEST_F(DownloadTransferTest, FailedWritesAreReportedAndStoreNoValidator) {
  // /dev/full refuses every write: a large body fails while it streams, a
  // small one only when the buffered tail is flushed at the end.
  const std::size_t sizes[] = {1000, 3 * 1024 * 1024};
  AgentServerProcess server;
  ASSERT_TRUE(server.started());
  for (std::size_t size : sizes) {
    resetHome();
    testsupport::writeFile(files_.file("sized.zip"), patternBytes(size));
    server.setRoutes(R"({"/a": {"file": )" + jsonString(files_.file("sized.zip")) +
                     R"(, "etag": "\"new\""}})");
    seedCache(true, "ETag: \"old\"\r");

    EXPECT_FALSE(downloadFile(server.url("/a"), "/dev/full", recordMessage)) << size;
    EXPECT_EQ(sentMessages(),
              std::vector<std::string>{
                  "Error: Download process failed - Failed writing received data to "
                  "disk/application" +
                  kSuffix})
        << size;
    EXPECT_EQ(testsupport::readFile(validator()), "ETag: \"old\"\r") << size;
  }
}

// The freshness rule between the two passes. Each row seeds the cache, lets
// the server answer with (or without) a tag and checks whether the body was
// fetched and what the cache holds afterwards.
TEST_F(DownloadTransferTest, ReusesTheAgentOnlyWhileTheTagMatches) {
  struct Case {
    const char* name;
    std::string routeExtras;  // added to the route of /a
    bool withAgent;
    std::optional<std::string> validatorBefore;
    bool fetched;
    std::optional<std::string> validatorAfter;
    std::string stderrText = "";
  };
  // A tag line the capture buffer cannot hold is reported on stderr and treated like no tag. The
  // body is fetched and the old validator is left alone.
  const std::string tooLong =
      R"(, "etag": "\"v1\"", "etag_line_length": 64)";
  // The rows show that: a weak tag matches as written; text after the validator's first line feed
  // is ignored; a field name spelled otherwise counts as a change and is stored in its new
  // spelling; and without an unpacked agent the validator is never consulted.
  const Case cases[] = {
      {"current", R"(, "etag": "\"v1\"")", true, "ETag: \"v1\"\r", false, "ETag: \"v1\"\r"},
      {"current weak tag", R"(, "etag": "W/\"v1\"")", true, "ETag: W/\"v1\"\r", false,
       "ETag: W/\"v1\"\r"},
      {"current, text after a line feed", R"(, "etag": "\"v1\"")", true,
       "ETag: \"v1\"\r\nnotes", false, "ETag: \"v1\"\r\nnotes"},
      {"changed tag", R"(, "etag": "\"v2\"")", true, "ETag: \"v1\"\r", true, "ETag: \"v2\"\r"},
      {"field name spelled otherwise", R"(, "etag": "\"v1\"", "etag_field": "etag")", true,
       "ETag: \"v1\"\r", true, "etag: \"v1\"\r"},
      {"no agent, validator not consulted", R"(, "etag": "\"v1\"")", false, "ETag: \"v1\"\r",
       true, "ETag: \"v1\"\r"},
      {"no agent, no validator", R"(, "etag": "\"v1\"")", false, std::nullopt, true,
       "ETag: \"v1\"\r"},
      {"no tag: validator neither rewritten nor removed", "", true, "ETag: \"v1\"\r", true,
       "ETag: \"v1\"\r"},
      {"no tag, no validator", "", true, std::nullopt, true, std::nullopt},
      {"tag line too long", tooLong, true, "ETag: \"v1\"\r", true, "ETag: \"v1\"\r",
       "Internal Error: HTTP header data longer than expected\n"},
  };
  AgentServerProcess server;
  ASSERT_TRUE(server.started());
  for (const Case& c : cases) {
    resetHome();
    seedCache(c.withAgent, c.validatorBefore);
    server.setRoutes(R"({"/a": {"file": )" + jsonString(archivePath()) + c.routeExtras + "}}");
    server.clearRequests();

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(downloadFile(server.url("/a"), target(), recordMessage)) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText) << c.name;

    EXPECT_EQ(sentMessages(), std::vector<std::string>{}) << c.name;
    const std::vector<LoggedRequest> headOnly = {{"HEAD", "/a"}};
    EXPECT_EQ(server.requests(), c.fetched ? headThenGet({"/a"}) : headOnly) << c.name;
    EXPECT_EQ(testsupport::readFile(target()), c.fetched ? archive_ : "") << c.name;
    // The target exists even when nothing was fetched, because it was opened, empty, before the
    // first request.
    EXPECT_EQ(testsupport::pathExists(target()), true) << c.name;
    // A fetch removes the old agent first; unpacking is not this code's job.
    EXPECT_EQ(agentKept(), c.withAgent && !c.fetched) << c.name;
    // A reused agent keeps its original start script untouched.
    if (!c.fetched) {
      EXPECT_EQ(testsupport::readFile(agentFolder() + "/install"), "exit 0\n") << c.name;
    }
    EXPECT_EQ(testsupport::pathExists(validator()), c.validatorAfter.has_value()) << c.name;
    if (c.validatorAfter) {
      EXPECT_EQ(testsupport::readFile(validator()), *c.validatorAfter) << c.name;
    }
  }
}

// With redirects, the header callback sees the headers of every hop. The stored tag is the last
// one seen, so a final response with no tag keeps the tag from the redirect.
TEST_F(DownloadTransferTest, LastTagOfARedirectChainWins) {
  struct Case {
    const char* name;
    std::string routes;
    std::string storedTag;
  };
  const std::string file = jsonString(archivePath());
  const Case cases[] = {
      {"final response's tag",
       R"({"/a": {"location": "/b", "etag": "\"redirect\""}, "/b": {"file": )" + file +
           R"(, "etag": "\"final\""}})",
       "ETag: \"final\"\r"},
      {"only the redirect carries one",
       R"({"/a": {"location": "/b", "etag": "\"redirect\""}, "/b": {"file": )" + file + "}}",
       "ETag: \"redirect\"\r"},
  };
  AgentServerProcess server;
  ASSERT_TRUE(server.started());
  for (const Case& c : cases) {
    resetHome();
    server.setRoutes(c.routes);
    EXPECT_TRUE(downloadFile(server.url("/a"), target(), recordMessage)) << c.name;
    EXPECT_EQ(testsupport::readFile(validator()), c.storedTag) << c.name;

    // Unpacked as the caller would: the next run finds it current.
    seedCache(true, std::nullopt);
    server.clearRequests();
    EXPECT_TRUE(downloadFile(server.url("/a"), target(), recordMessage)) << c.name;
    EXPECT_EQ(server.requests(), (std::vector<LoggedRequest>{{"HEAD", "/a"}, {"HEAD", "/b"}}))
        << c.name;
  }
}

TEST_F(DownloadTransferTest, TagThatChangesEveryRunDownloadsEveryRun) {
  AgentServerProcess server(R"({"/a": {"file": )" + jsonString(archivePath()) +
                            R"(, "etag": "\"v{n}\""}})");
  ASSERT_TRUE(server.started());
  // Each run receives a tag that differs from the stored one, so the seeded agent is retired and
  // the archive fetched every time.
  for (int run = 0; run < 2; ++run) {
    seedCache(true, std::nullopt);
    server.clearRequests();
    EXPECT_TRUE(downloadFile(server.url("/a"), target(), recordMessage)) << run;
    EXPECT_EQ(server.requests(), headThenGet({"/a"})) << run;
    EXPECT_FALSE(agentKept()) << run;
  }
  // HEAD and GET of run 1 counted 1 and 2; run 2's HEAD saw 3.
  EXPECT_EQ(testsupport::readFile(validator()), "ETag: \"v3\"\r");
}

TEST_F(DownloadTransferTest, BypassedCacheIsNeitherConsultedNorChanged) {
  struct Case {
    const char* name;
    std::string serverTag;
  };
  // The quotes are escaped twice: once for the C++ string and once for the JSON route.
  const Case cases[] = {{"matching tag", "\\\"v1\\\""}, {"other tag", "\\\"v2\\\""}};
  AgentServerProcess server;
  ASSERT_TRUE(server.started());
  for (const Case& c : cases) {
    resetHome();
    // Whether or not the tag matches, a bypassed cache is never read or written. The body is
    // always fetched, the agent stays, and the validator keeps "v1".
    seedCache(true, "ETag: \"v1\"\r");
    server.setRoutes(R"({"/a": {"file": )" + jsonString(archivePath()) + R"(, "etag": ")" +
                     c.serverTag + R"("}})");
    server.clearRequests();

    EXPECT_TRUE(downloadFile(server.url("/a"), target(), recordMessage, CacheUse::kBypassed))
        << c.name;
    EXPECT_EQ(server.requests(), headThenGet({"/a"})) << c.name;
    EXPECT_EQ(testsupport::readFile(target()), archive_) << c.name;
    EXPECT_TRUE(agentKept()) << c.name;
    EXPECT_EQ(testsupport::readFile(validator()), "ETag: \"v1\"\r") << c.name;
  }

  // Failures are reported the same way.
  server.setRoutes(R"({"/a": {"status": 404}})");
  sentMessages().clear();
  EXPECT_FALSE(downloadAgentArchive(target(), server.url("/a"), recordMessage,
                                    CacheUse::kBypassed));
  EXPECT_EQ(sentMessages(),
            std::vector<std::string>{"Could not reach the download server. " + kAdvice});
}

// Peak resident memory of a child that downloads `size` bytes, in KiB grown.
long peakGrowthKiB(const std::string& url, const std::string& targetPath) {
  // Forking keeps the child's ru_maxrss, in KiB on Linux, about this download alone. The exit
  // status carries whole MiB grown, capped at 250 so it stays below 255, which marks failure. The
  // parent scales it back, so 5000 KiB comes back as 4 * 1024 = 4096.
  const pid_t pid = fork();
  if (pid == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const bool ok = downloadFile(url, targetPath, [](const std::string&, bool) {});
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long grown = after.ru_maxrss - before.ru_maxrss;
    _exit(ok ? static_cast<int>(std::min(grown / 1024, 250L)) : 255);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status) * 1024L;
}

// The body is 96 MiB, written in 1 MiB blocks. Growth must stay under 32 MiB, which is far less
// than the body, so the body must stream through the file buffer rather than be held in memory.
TEST_F(DownloadTransferTest, ArchiveStreamsToTheFileWithoutGrowingMemory) {
  const std::size_t size = 96u * 1024 * 1024;
  {
    std::FILE* big = std::fopen(files_.file("big.zip").c_str(), "wb");
    ASSERT_NE(big, nullptr);
    const std::string block = patternBytes(1024 * 1024);
    for (std::size_t i = 0; i < size / block.size(); ++i) {
      std::fwrite(block.data(), 1, block.size(), big);
    }
    std::fclose(big);
  }
  AgentServerProcess server(R"({"/big": {"file": )" + jsonString(files_.file("big.zip")) +
                            "}}");
  ASSERT_TRUE(server.started());

  const long grown = peakGrowthKiB(server.url("/big"), target());
  ASSERT_GE(grown, 0) << "the download failed";
  EXPECT_LT(grown, 32 * 1024) << "peak memory grew by " << grown << " KiB";
  EXPECT_EQ(testsupport::readFile(target()).size(), size);
}

}  // namespace
}  // namespace setup
