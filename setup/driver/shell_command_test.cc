#include "setup/driver/shell_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

namespace setup {
namespace {

TEST(RunShellCommandTest, ReturnsTheRawWaitStatus) {
  struct Case {
    std::string command;
    int exitCode;  // -1: ended by kSignal
  };
  const std::vector<Case> cases = {
      {"true", 0},
      {"exit 3", 3},
      // The shell's own code for a program it cannot find: a normal status, not -1.
      {"qz-no-such-program-anywhere", 127},
      {"qz-no-such-program-anywhere --with 'arguments'", 127},
      {"kill -KILL $$", -1},
  };
  for (const auto& c : cases) {
    const int status = runShellCommand(c.command);
    ASSERT_NE(status, -1) << c.command;
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << c.command << " status " << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.command;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.command << " status " << status;
      EXPECT_EQ(WTERMSIG(status), SIGKILL) << c.command;
    }
  }
}

}  // namespace
}  // namespace setup
