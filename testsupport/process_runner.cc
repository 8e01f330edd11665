/*
 * Runs child processes for tests. spawnProcess forks, connects the child's standard input to a
 * pipe and its output to files, and execs the program; waitProcess or runProcess then reaps it and
 * reads the files back. runProcess owns its temporary stream files and polls the child against a
 * deadline. When time runs out it kills the child's whole process group, which exists because the
 * child calls setpgid on itself.
 */
#include "testsupport/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace testsupport {
namespace {

// Points into the strings of the caller's vector and ends with the null that execvp needs, so the
// vector must outlive the result.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child after fork: only async-signal-safe calls below the env setup.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& options,
                            int stdinFd, int stdoutFd, int stderrFd) {
  // A negative descriptor leaves that stream as inherited from the parent.
  if (stdinFd >= 0) dup2(stdinFd, 0);
  if (stdoutFd >= 0) dup2(stdoutFd, 1);
  if (stderrFd >= 0) dup2(stderrFd, 2);
  // Putting the child in its own process group lets runProcess signal it and everything it started
  // with kill(-pid).
  setpgid(0, 0);
  // A working directory that cannot be entered ends the child with 126; a failed execvp below ends
  // it with 127.
  if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
  // Environment changes apply in order: clear, then unset, then set, so entries in env win over
  // both.
  if (options.clearEnv) clearenv();
  for (const auto& name : options.unset) unsetenv(name.c_str());
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<std::string> args = argv;
  auto pointers = cStrings(args);
  execvp(pointers[0], pointers.data());
  _exit(127);
}

int openForWrite(const std::string& path) {
  if (path.empty()) return -1;
  // O_CLOEXEC keeps the parent's descriptor from reaching the exec'd program; the child's dup2
  // copies onto 0 to 2 do not carry that flag, so only those copies survive exec.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace

int spawnProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
                 const std::string& stdoutFile, const std::string& stderrFile) {
  // An empty file name gives -1, so that stream stays inherited.
  int outFd = openForWrite(stdoutFile);
  int errFd = openForWrite(stderrFile);
  int inPipe[2] = {-1, -1};
  // The child keeps only the read end. The parent writes stdinText into the write end and closes
  // it, so the child reads that text and then end of input, or end of input at once.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) execChild(argv, options, inPipe[0], outFd, errFd);
  close(inPipe[0]);
  if (pid > 0 && !options.stdinText.empty()) {
    ssize_t ignored = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
    (void)ignored;
  }
  close(inPipe[1]);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  // A failed fork reaches here with -1 after every descriptor has been closed.
  return pid;
}

ProcessResult waitProcess(int pid, const std::string& stdoutFile,
                          const std::string& stderrFile) {
  ProcessResult result;
  int status = 0;
  // If waitpid fails, exitCode and termSignal keep their initial values.
  if (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  }
  if (!stdoutFile.empty()) result.out = readFile(stdoutFile);
  if (!stderrFile.empty()) result.err = readFile(stderrFile);
  return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ScopedTempDir streams;
  const std::string outFile = streams.file("stdout");
  const std::string errFile = streams.file("stderr");
  int pid = spawnProcess(argv, options, outFile, errFile);
  // When the spawn fails, the caller gets a default result with no output.
  if (pid < 0) return {};
  // Watchdog: a hung child must fail the test, not the whole suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    // Polls with WNOHANG, sleeping 2 ms between tries, so the deadline is checked instead of
    // blocking.
    reaped = waitpid(pid, &status, WNOHANG) == pid;
    if (!reaped && std::chrono::steady_clock::now() > deadline) {
      // Kills the group first, then the pid itself in case the child has not yet run setpgid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // After SIGKILL a blocking wait reaps the child, and the loop ends either way.
      reaped = waitpid(pid, &status, 0) == pid;
      break;
    }
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ProcessResult result;
  if (reaped && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (reaped && WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  // The output files are read even after a timeout, so whatever the child wrote is kept.
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  return result;
}

}  // namespace testsupport
