#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// What a finished child process left behind.
struct ProcessResult {
  int exitCode = -1;      // valid when termSignal == 0
  int termSignal = 0;     // the signal that ended the child, or 0
  std::string out;        // everything it wrote to standard output
  std::string err;        // everything it wrote to standard error
};

/// How to start a child. The environment is exactly `env` when `clearEnv`,
/// otherwise the test's own with `env` laid over it; `unset` names are removed.
struct ProcessOptions {
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  bool clearEnv = false;
  std::string workingDir;
  std::string stdinText;
  int timeoutSeconds = 60;  // the child is killed (SIGKILL) after this
};

/// Runs argv[0] (searched in PATH when it has no slash) with the given
/// arguments and waits for it, collecting both output streams.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});

/// Starts a child without waiting; its streams go to the given files (or are
/// inherited when empty). Returns the pid, or -1.
int spawnProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                 const std::string& stdoutFile, const std::string& stderrFile);

/// Waits for a child started by spawnProcess.
ProcessResult waitProcess(int pid, const std::string& stdoutFile,
                          const std::string& stderrFile);

}  // namespace testsupport
