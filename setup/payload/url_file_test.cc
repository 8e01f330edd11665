/*
 * Checks readInstallAgentUrl against exact file contents and both ways of getting no URL. An
 * absent file sends no message. A file that exists but cannot be opened sends exactly one error
 * message.
 */
#include "setup/payload/url_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/driver/test_sink.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::CapturedMessages;

TEST(ReadInstallAgentUrlTest, ReturnsTheFirstLineExactly) {
  struct Case {
    std::string content, url;
  };
  // Only the first line feed ends the URL: blanks, tabs, carriage returns, NUL and non-ASCII bytes
  // all stay. A file that starts with a line feed gives an empty URL.
  const std::vector<Case> cases = {
      {"https://example.test/agent.zip", "https://example.test/agent.zip"},
      {"https://example.test/a\n", "https://example.test/a"},
      {"https://example.test/a\r\n", "https://example.test/a\r"},
      {"https://example.test/a\nhttps://second.test/b\n", "https://example.test/a"},
      {" padded url \t\n", " padded url \t"},
      {"", ""},
      {"\nhttps://second.test/b", ""},
      {"\r\n", "\r"},
      {std::string("bytes\0after nul\n", 16), std::string("bytes\0after nul", 15)},
      {"\xff\xfe non-ascii", "\xff\xfe non-ascii"},
  };
  testsupport::ScopedTempDir dir;
  for (const auto& c : cases) {
    CapturedMessages messages;
    ASSERT_TRUE(testsupport::writeFile(dir.file("installAgentURL.txt"), c.content));
    EXPECT_EQ(readInstallAgentUrl(dir.file("installAgentURL.txt"), testhelp::capturingSink), c.url)
        << c.content;
    EXPECT_TRUE(messages.texts().empty()) << c.content;
  }
}

TEST(ReadInstallAgentUrlTest, AbsentFileGivesEmptyUrlWithoutMessage) {
  testsupport::ScopedTempDir dir;
  CapturedMessages messages;
  EXPECT_EQ(readInstallAgentUrl(dir.file("installAgentURL.txt"), testhelp::capturingSink), "");
  // A missing parent directory also fails stat, so it counts as absent and not as an error.
  EXPECT_EQ(readInstallAgentUrl(dir.file("missing/installAgentURL.txt"), testhelp::capturingSink),
            "");
  EXPECT_TRUE(messages.texts().empty());
}

// A socket in the file system exists for stat but cannot be opened as a
// file, by root neither: the one unopenable file that works for every user.
TEST(ReadInstallAgentUrlTest, FileThatCannotBeOpenedIsReported) {
  testsupport::ScopedTempDir dir;
  const std::string path = dir.file("installAgentURL.txt");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size; a temporary path too long for it could not be bound, so the test
  // stops there.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, path.c_str());
  // bind creates the socket entry at path, which stat then finds but fopen cannot open.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  CapturedMessages messages;
  EXPECT_EQ(readInstallAgentUrl(path, testhelp::capturingSink), "");
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Failed to open install agent URL file"});
  // The message must carry the error flag, just as url_file.cc sends it with true.
  EXPECT_TRUE(testhelp::allSentAsErrors());
  close(fd);
}

TEST(ReadInstallAgentUrlTest, FileWithoutReadPermissionIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permission bits";
  testsupport::ScopedTempDir dir;
  // Mode 0200 lets the owner write but not read, so stat succeeds while fopen fails.
  ASSERT_TRUE(testsupport::writeFile(dir.file("installAgentURL.txt"), "https://x.test/\n", 0200));
  CapturedMessages messages;
  EXPECT_EQ(readInstallAgentUrl(dir.file("installAgentURL.txt"), testhelp::capturingSink), "");
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Failed to open install agent URL file"});
}

}  // namespace
}  // namespace setup
