/*
 * Checks the agent command line twice: once as exact text, and once by what a real sh makes of it.
 * ArgumentVector builds argv the way main receives it. argumentsAsShSeesThem and lengthFramed put
 * what sh parsed and what was expected into the same length-prefixed form, so one string
 * comparison decides. The launch tests write a recording start script into a fresh temporary
 * directory whose name holds a blank and a quote. They check the returned status, the words the
 * script recorded, and that no message was sent.
 */
#include "setup/launch/agent_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/driver/scoped_env_var.h"
#include "setup/driver/test_sink.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using testhelp::CapturedMessages;

// An argument vector as main receives it: element 0 is the program name.
class ArgumentVector {
 public:
  // Inserts the program name first, so callers pass only the arguments to forward. pointers_
  // points into the strings held by storage_, so storage_ must not change once this loop has run.
  explicit ArgumentVector(std::vector<std::string> arguments)
      : storage_(std::move(arguments)) {
    storage_.insert(storage_.begin(), "setup");
    for (auto& argument : storage_) pointers_.push_back(argument.data());
    // The trailing null matches main's argv[argc]; argc() leaves it out.
    pointers_.push_back(nullptr);
  }
  // Counts the program name too, so {"x"} gives 2.
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// What sh makes of `words`: each argument as its length in bytes, ":", its
// bytes and ",", so that no byte inside an argument can blur the borders.
std::string argumentsAsShSeesThem(const std::string& words) {
  // "set --" makes the words the positional parameters, parsed and expanded the way sh does it.
  // The loop prints each one as length, colon, bytes and comma. For example, words "\"a b\" \"\" "
  // print "3:a b,0:,". The line feed ends the set command before the for loop begins.
  const auto result = testsupport::runProcess(
      {"sh", "-c", "set -- " + words + "\nfor a; do printf '%d:%s,' \"${#a}\" \"$a\"; done"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

// Builds the same framing in C++ from the expected arguments, so {"a b", ""} gives "3:a b,0:,",
// exactly what the sh loop prints for them.
std::string lengthFramed(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments)
    text += std::to_string(argument.size()) + ":" + argument + ",";
  return text;
}

// Matches writeStartScript's printf, which puts byte 1 after every word. So {"-installbundle",
// "x"} gives "-installbundle\001x\001", and an empty argument still leaves its own separator.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += argument + "\001";
  return text;
}

// Plain paths stay bare, while paths with a blank or a single quote come out of shellQuote in
// single quotes. Forwarded arguments always get double quotes and a trailing space, and an empty
// list adds nothing after the bundle path.
TEST(AgentCommandLineTest, IsBuiltByteForByte) {
  struct Case {
    std::string script, payloadDir;
    std::vector<std::string> arguments;
    std::string commandLine;
  };
  const std::string script = "/home/user/.kestrel/app_installer_cache/Q1187e/korvex7/installagent/install";
  const std::vector<Case> cases = {
      {script, "/tmp/qzA1b2C3", {}, "sh " + script + " -installbundle /tmp/qzA1b2C3/bundle.zip"},
      {script, "/tmp/qzA1b2C3", {"alpha", "two words"},
       "sh " + script + " -installbundle /tmp/qzA1b2C3/bundle.zip \"alpha\" \"two words\" "},
      {"/tmp/x/install", "/tmp/x", {"x"}, "sh /tmp/x/install -installbundle /tmp/x/bundle.zip \"x\" "},
      {"/tmp/x/install", "/tmp/x", {"", ""}, "sh /tmp/x/install -installbundle /tmp/x/bundle.zip \"\" \"\" "},
      {"/tmp/x/install", "/tmp/x", {"a\"b\\c$d`e'f\tg"},
       "sh /tmp/x/install -installbundle /tmp/x/bundle.zip \"a\\\"b\\\\c\\$d\\`e'f\tg\" "},
      {"/tmp/a b/install", "/tmp/a b", {}, "sh '/tmp/a b/install' -installbundle '/tmp/a b/bundle.zip'"},
      {"/tmp/it's/install", "/tmp/it's", {},
       "sh '/tmp/it'\\''s/install' -installbundle '/tmp/it'\\''s/bundle.zip'"},
      // The payload directory is joined as it is, even with a trailing "/".
      {"/tmp/x/install", "/tmp/x/", {}, "sh /tmp/x/install -installbundle /tmp/x//bundle.zip"},
  };
  for (const auto& c : cases) {
    ArgumentVector arguments(c.arguments);
    EXPECT_EQ(agentCommandLine(c.script, c.payloadDir, arguments.argc(), arguments.argv()),
              c.commandLine);
  }
}

// The forwarding loop starts at index 1, so an argc of 1 (program name only) or 0 forwards
// nothing. agentCommandLine then also leaves off the separating space.
TEST(AgentCommandLineTest, ArgumentCountsBelowTwoForwardNothing) {
  char name[] = "setup";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(forwardedArgumentText(1, argv), "");
  EXPECT_EQ(forwardedArgumentText(0, argv), "");
  EXPECT_EQ(agentCommandLine("/a/install", "/p", 0, argv), "sh /a/install -installbundle /p/bundle.zip");
}

// Puts every byte value from 1 to 255 (alone, inside a word and doubled) and strings full of
// quotes, expansions, command substitutions, backslashes, blanks and shell operators into one
// command line. sh must then keep every border and every byte.
TEST(ForwardedArgumentTextTest, ShDeliversEveryArgumentUnchanged) {
  std::vector<std::string> arguments;
  // Byte 0 is left out because a C string argument cannot hold it.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string c(1, static_cast<char>(byte));
    arguments.push_back(c);
    arguments.push_back("word" + c + "word");
    arguments.push_back(c + c);
  }
  for (const std::string special :
       {"", "\"", "\"\"", "'", "''", "$HOME", "${HOME}", "$(touch /tmp/qz-launch-injected)",
        "`touch /tmp/qz-launch-injected`", "\\", "\\\\", "\\\"", "a\\$b", "end\\", "two words",
        "line\nfeed\n", "\n", " ", "\t", "-installbundle", "*", "~", "a;b|c&d>e<f", "", "!x"}) {
    arguments.push_back(special);
  }
  ArgumentVector vector(arguments);
  const std::string text = forwardedArgumentText(vector.argc(), vector.argv());
  // Each forwarded argument ends with one space, and the list here is never empty, so back() has a
  // byte to read.
  ASSERT_EQ(text.back(), ' ');
  EXPECT_EQ(argumentsAsShSeesThem(text), lengthFramed(arguments));
  // The command substitutions in the list would create this marker file only if sh ran them
  // instead of passing them on as text.
  EXPECT_FALSE(testsupport::pathExists("/tmp/qz-launch-injected"));
}

// A start script that records how it was called next to itself and then
// ends as its second line says.
void writeStartScript(const std::string& path, const std::string& ending) {
  // Mode 0644 is enough because sh gets the script as its argument and does not run it as a
  // program. The record is written before the ending line runs, so even the failing cases leave
  // one.
  ASSERT_TRUE(testsupport::writeFile(
      path, "printf '%s\\001' \"$@\" > \"$(dirname \"$0\")/record\"\n" + ending + "\n", 0644));
}

TEST(LaunchInstallAgentTest, RunsTheScriptWithBundleAndArgumentsAndReportsItsStatus) {
  struct Case {
    std::string what;
    std::string ending;
    std::vector<std::string> arguments;
    bool succeeds;
  };
  // Exit codes 1 and 255 both count as failure. "kill -KILL $$" ends the script's shell by a
  // signal, so there is no exit status 0 either.
  const std::vector<Case> cases = {
      {"success without arguments", "exit 0", {}, true},
      {"success with arguments", "exit 0", {"alpha", "two words", "", "", "$x`y`\"z\\"}, true},
      {"exit status 1", "exit 1", {"x"}, false},
      {"exit status 255", "exit 255", {}, false},
      {"killed by a signal", "kill -KILL $$", {}, false},
  };
  for (const auto& c : cases) {
    testsupport::ScopedTempDir dir;
    // Both paths carry a blank and a quote: each must stay one word.
    const std::string agentDir = dir.file("agent dir's");
    const std::string payloadDir = dir.file("payload \"dir\"");
    std::filesystem::create_directories(agentDir);
    std::filesystem::create_directories(payloadDir);
    writeStartScript(agentDir + "/install", c.ending);
    ArgumentVector arguments(c.arguments);
    CapturedMessages messages;

    // No case throws, so the result depends only on the exit status and no message may appear.
    EXPECT_EQ(launchInstallAgent(agentDir + "/install", payloadDir, arguments.argc(),
                                 arguments.argv(), testhelp::capturingSink),
              c.succeeds)
        << c.what;
    // The script must see -installbundle and the bundle path as two whole words despite the blank
    // and quote in payloadDir, followed by the forwarded arguments unchanged.
    std::vector<std::string> expected = {"-installbundle", payloadDir + "/bundle.zip"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(testsupport::readFile(agentDir + "/record"), joined(expected)) << c.what;
    EXPECT_TRUE(messages.texts().empty()) << c.what;
  }
}

// A script path that does not exist makes sh end with a nonzero status. With PATH holding only an
// empty directory, the command's sh cannot be found. Both calls return false without throwing, so
// no message is sent.
TEST(LaunchInstallAgentTest, MissingScriptOrShellIsAFailureWithoutMessage) {
  testsupport::ScopedTempDir dir, emptyBin;
  writeStartScript(dir.file("install"), "exit 0");
  ArgumentVector arguments({"x"});
  CapturedMessages messages;
  EXPECT_FALSE(launchInstallAgent(dir.file("missing/install"), dir.path(), arguments.argc(),
                                  arguments.argv(), testhelp::capturingSink));
  {
    testhelp::ScopedEnvVar path("PATH", emptyBin.path());
    EXPECT_FALSE(launchInstallAgent(dir.file("install"), dir.path(), arguments.argc(),
                                    arguments.argv(), testhelp::capturingSink));
  }
  // No record file shows that neither call ever ran the script.
  EXPECT_FALSE(testsupport::pathExists(dir.file("record")));
  EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace setup
