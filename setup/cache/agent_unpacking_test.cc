/*
 * Tests for unzipAgentArchive, run against the real unzip and against small shell scripts written
 * at test time. They check that hostile paths reach the program as single words and that the
 * program gets exactly its five arguments. They also check that a missing archive starts nothing,
 * that each kind of failure is reported once, and that extraction overwrites files, keeps other
 * files and creates the target folder.
 */
#include "setup/cache/agent_unpacking.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup/cache/test_archive.h"
#include "setup/driver/test_sink.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::CapturedMessages;

const char* const kUnzipFailed = "Failed to unzip the install agent";

// Standard input from /dev/null while unzip runs: a question on the terminal
// would get no answer, and the file would then not be overwritten.
class StdinFromDevNull {
 public:
  // The original descriptor is saved with dup before dup2 replaces descriptor 0; in the other
  // order the terminal input would be lost and the destructor could not restore it.
  StdinFromDevNull() : saved_(dup(STDIN_FILENO)) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
  }
  ~StdinFromDevNull() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// A stand-in extraction program that writes its arguments, each followed by
// \001, to `record`.
void writeRecordingProgram(const std::string& path, const std::string& record) {
  // printf repeats its format once per argument, so each argument ends in \001 and tabs, spaces or
  // newlines inside an argument stay visible; ">" truncates, so the record holds only the last
  // run.
  ASSERT_TRUE(testsupport::writeFile(
      path, "#!/bin/sh\nprintf '%s\\001' \"$@\" > '" + record + "'\n", 0755));
}

TEST(UnzipAgentArchiveTest, ShellSyntaxInPathsReachesUnzipAsOneWord) {
  testsupport::ScopedTempDir dir;
  // This holds a quote, double quotes, a variable, backticks and a command substitution; if any of
  // them reached a shell unquoted, a touch would create pwned or pwned2 in the working directory.
  const std::string hostile = " it's \"quoted\" $HOME `touch pwned` $(touch pwned2);x";
  const std::string archive = dir.file("archive" + hostile + ".zip");
  const std::string target = dir.file("target" + hostile);
  ASSERT_TRUE(testhelp::writeAgentArchive(archive, "one"));
  std::filesystem::create_directory(target);
  CapturedMessages messages;

  EXPECT_TRUE(unzipAgentArchive(archive, target, "unzip", testhelp::capturingSink));
  EXPECT_EQ(testsupport::readFile(target + "/lib/agent.dat"), "agent data one");
  EXPECT_TRUE(testsupport::pathExists(target + "/install"));
  EXPECT_TRUE(messages.texts().empty());
  // Relative names, so these check the working directory where an escaped touch would have
  // written.
  EXPECT_FALSE(testsupport::pathExists("pwned"));
  EXPECT_FALSE(testsupport::pathExists("pwned2"));
}

TEST(UnzipAgentArchiveTest, ProgramGetsExactlyItsOptionsAndBothPaths) {
  testsupport::ScopedTempDir dir;
  const std::string program = dir.file("my unzip's");
  writeRecordingProgram(program, dir.file("record"));
  // The tab and newline in the archive name, and the target that starts with "-d" and holds a
  // backslash, would each shift or split arguments if quoting failed.
  const std::string archive = dir.file("a\tb\nc.zip");
  // The content does not matter, because the recording program never reads the archive; only the
  // stat check has to pass.
  ASSERT_TRUE(testsupport::writeFile(archive, "anything"));
  const std::string target = dir.file("-d \\ target");
  CapturedMessages messages;

  EXPECT_TRUE(unzipAgentArchive(archive, target, program, testhelp::capturingSink));
  // Expected: "-qq", "-o", archive, "-d", target, five words, each followed by \001.
  EXPECT_EQ(testsupport::readFile(dir.file("record")),
            "-qq\001-o\001" + archive + "\001-d\001" + target + "\001");
  EXPECT_TRUE(messages.texts().empty());
}

TEST(UnzipAgentArchiveTest, MissingArchiveFailsWithoutRunningAnything) {
  testsupport::ScopedTempDir dir;
  writeRecordingProgram(dir.file("unzip"), dir.file("record"));
  CapturedMessages messages;
  EXPECT_FALSE(unzipAgentArchive(dir.file("missing.zip"), dir.file("target"), dir.file("unzip"),
                                 testhelp::capturingSink));
  EXPECT_TRUE(messages.texts().empty());
  // No record file shows that the program never started, because the stat check returns before any
  // command is built.
  EXPECT_FALSE(testsupport::pathExists(dir.file("record")));
}

TEST(UnzipAgentArchiveTest, FailingExtractionIsReportedOnce) {
  struct Case {
    std::string what;
    void (*make)(const std::string& archive);
    std::string program;
  };
  // All cases but the last run the real unzip. A directory passes the stat check and makes unzip
  // fail, and an unknown program name makes the shell exit with a nonzero status.
  const std::vector<Case> cases = {
      {"empty file", [](const std::string& a) { testsupport::writeFile(a, ""); }, "unzip"},
      {"not an archive", [](const std::string& a) { testsupport::writeFile(a, "<html>404</html>"); },
       "unzip"},
      {"truncated archive",
       [](const std::string& a) {
         testhelp::writeAgentArchive(a, "cut");
         const std::string bytes = testsupport::readFile(a);
         // Only the first half of the bytes is kept, so the archive's end records are gone.
         testsupport::writeFile(a, bytes.substr(0, bytes.size() / 2));
       },
       "unzip"},
      {"damaged member",
       [](const std::string& a) {
         testhelp::writeAgentArchive(a, "flipped");
         testhelp::damageBytes(a, "agent data flipped");
       },
       "unzip"},
      {"a directory", [](const std::string& a) { std::filesystem::create_directory(a); }, "unzip"},
      {"unknown program", [](const std::string& a) { testhelp::writeAgentArchive(a, "x"); },
       "qz-no-such-unzip"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedTempDir dir;
    c.make(dir.file("InstallAgent.zip"));
    CapturedMessages messages;
    EXPECT_FALSE(unzipAgentArchive(dir.file("InstallAgent.zip"), dir.file("target"), c.program,
                                   testhelp::capturingSink))
        << c.what;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{kUnzipFailed}) << c.what;
    // The failure message must go out with the error flag, the true that unzipAgentArchive passes
    // to the sink.
    EXPECT_TRUE(testhelp::allSentAsErrors()) << c.what;
  }
}

TEST(UnzipAgentArchiveTest, OverwritesWithoutAskingAndKeepsOtherFiles) {
  testsupport::ScopedTempDir dir;
  const std::string target = dir.file("target");
  std::filesystem::create_directories(target + "/lib");
  ASSERT_TRUE(testsupport::writeFile(target + "/lib/agent.dat", "old data"));
  ASSERT_TRUE(testsupport::writeFile(target + "/keep.txt", "kept"));
  ASSERT_TRUE(testhelp::writeAgentArchive(dir.file("InstallAgent.zip"), "new"));
  StdinFromDevNull noAnswers;
  EXPECT_TRUE(unzipAgentArchive(dir.file("InstallAgent.zip"), target, "unzip",
                                testhelp::capturingSink));
  EXPECT_EQ(testsupport::readFile(target + "/lib/agent.dat"), "agent data new");
  // keep.txt surviving shows that extraction writes over the files in the archive without emptying
  // the target first.
  EXPECT_EQ(testsupport::readFile(target + "/keep.txt"), "kept");
}

TEST(UnzipAgentArchiveTest, MissingTargetFolderIsCreated) {
  testsupport::ScopedTempDir dir;
  ASSERT_TRUE(testhelp::writeAgentArchive(dir.file("InstallAgent.zip"), "fresh"));
  // The folder does not exist beforehand; unzip's -d creates it, space in the name included.
  EXPECT_TRUE(unzipAgentArchive(dir.file("InstallAgent.zip"), dir.file("new folder"), "unzip",
                                testhelp::capturingSink));
  EXPECT_TRUE(testsupport::pathExists(dir.file("new folder/install")));
}

}  // namespace
}  // namespace setup
