/*
 * Provides the sandbox for running packed installers as child processes. InstallerSandbox builds a
 * temporary folder with a home, a zipped bundle and a bin folder whose rm and unzip are scripts
 * that log each call to calls.log. Marker files let a test freeze unzip at a stage. InstallerRun
 * spawns one installer, signals it or its group, and reaps it after killing what is left of the
 * group.
 */
#include "setup/driver/testing/installer_sandbox.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "setup/driver/constants.h"
#include "setup/driver/shell_quote.h"
#include "testsupport/file_utils.h"

namespace setup::testing {
namespace {

// The time a held unzip sleeps before unpacking, passed to sleep as text.
constexpr const char* kHoldSeconds = "60";

const char* holdName(UnzipStage stage) {
  return stage == UnzipStage::kPayload ? "payload" : "agent";
}

// True only when the program exited by itself with status 0.
bool runQuietly(const std::vector<std::string>& argv, const std::string& workingDir = "") {
  testsupport::ProcessOptions options;
  options.workingDir = workingDir;
  const testsupport::ProcessResult result = testsupport::runProcess(argv, options);
  return result.termSignal == 0 && result.exitCode == 0;
}

}  // namespace

std::string systemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

InstallerRun::InstallerRun(const std::vector<std::string>& argv,
                           const testsupport::ProcessOptions& options,
                           const std::string& streamDir)
    : out_(streamDir + "/stdout"), err_(streamDir + "/stderr") {
  pid_ = testsupport::spawnProcess(argv, options, out_, err_);
}

InstallerRun::~InstallerRun() {
  // A run that was never finished is ended without waiting, so no group member outlives the
  // object.
  if (pid_ > 0 && !finished_) finish(std::chrono::seconds(0));
}

bool InstallerRun::groupRuns(const std::string& program) const {
  for (const std::string& name : testsupport::listDirectory("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid pgrp ..."; comm may hold blanks and parentheses.
    const std::string stat = testsupport::readFile("/proc/" + name + "/stat");
    // comm lies between the first '(' and the last ')', so rfind keeps names with parentheses
    // whole; the fields after it are state, parent pid and group id.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    rest >> state >> parent >> group;
    if (group == pid_ && stat.substr(open + 1, close - open - 1) == program) return true;
  }
  return false;
}

void InstallerRun::signal(int sig, bool wholeGroup) const {
  // A negative pid sends the signal to every process in the group whose id is pid_.
  if (pid_ > 0) kill(wholeGroup ? -pid_ : pid_, sig);
}

testsupport::ProcessResult InstallerRun::finish(std::chrono::seconds limit) {
  // Set first, so the destructor never calls finish a second time.
  finished_ = true;
  if (pid_ <= 0) return {};
  // WNOWAIT leaves the ended child a zombie, so its pid, and with it the
  // process group's id, cannot be reused before the group is cleared.
  siginfo_t info{};
  const bool ended = waitFor(
      [&] {
        // Cleared before each look, because waitid with WNOHANG returns 0 and leaves si_pid at
        // zero while the child still runs.
        info.si_pid = 0;
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
      },
      limit);
  // Kills whatever is left in the group; an installer still alive at the limit is also killed by
  // its own pid, so waitProcess then reports SIGKILL.
  kill(-pid_, SIGKILL);
  if (!ended) kill(pid_, SIGKILL);
  return testsupport::waitProcess(pid_, out_, err_);
}

InstallerSandbox::InstallerSandbox(const std::string& parent) : dir_(parent) {
  if (dir_.path().empty()) return;
  const std::string source = dir_.file("bundle-source");
  // Each step runs only when the one before succeeded. The zip runs inside bundle-source, so its
  // entries start with app/.
  ok_ = runQuietly({"mkdir", "-p", home(), binFolder(), source + "/app", dir_.file("holds")}) &&
        testsupport::writeFile(source + "/app/readme.txt", "read me\n") &&
        runQuietly({"zip", "-q", "-X", "-r", bundle(), "app"}, source) &&
        testsupport::writeFile(dir_.file("calls.log"), "");
}

// The header says the root ends with "/", which is why agentFolder appends the folder name
// directly.
std::string InstallerSandbox::cacheRoot() const { return home() + "/" + kCacheRelativePath; }

std::string InstallerSandbox::agentFolder() const {
  return cacheRoot() + std::string(kAgentFolderName);
}

std::string InstallerSandbox::sampleAgent() {
  return testsupport::binaryDir() + "/lib/InstallAgent.zip";
}

// Builds a script that logs its arguments and takes the stage from its second argument ("unzip -qq
// -o ..." gives agent). A held stage is marked reached and sleeps before the script execs the real
// unzip.
std::string InstallerSandbox::unzipWrapper() const {
  const std::string holds = shellQuote(dir_.file("holds"));
  // The agent is unpacked with "-qq -o", the payload with "-qq" alone.
  return "#!/bin/sh\n"
         "printf '%s\\n' \"unzip $*\" >> " + shellQuote(dir_.file("calls.log")) + "\n"
         "case $2 in -o) stage=agent ;; *) stage=payload ;; esac\n"
         "if [ -e " + holds + "/hold-$stage ]; then\n"
         "  : > " + holds + "/reached-$stage\n"
         "  " + systemProgram("sleep") + " " + kHoldSeconds + "\n"
         "fi\n"
         "exec " + systemProgram("unzip") + " \"$@\"\n";
}

// Real sh, mkdir and sleep are linked in, while rm and unzip are logging scripts. The first
// failure returns false and leaves earlier entries in place.
bool InstallerSandbox::makePathFolder(const std::vector<std::string>& leaveOut) {
  const auto wanted = [&](const std::string& name) {
    return std::find(leaveOut.begin(), leaveOut.end(), name) == leaveOut.end();
  };
  for (const char* name : {"sh", "mkdir", "sleep"}) {
    if (!wanted(name)) continue;
    // symlink fails when the link already exists, so a second call on one sandbox returns false.
    if (symlink(systemProgram(name).c_str(), (binFolder() + "/" + name).c_str()) != 0)
      return false;
  }
  if (wanted("rm") &&
      !testsupport::writeFile(binFolder() + "/rm",
                              "#!/bin/sh\nprintf '%s\\n' \"rm $*\" >> " +
                                  shellQuote(dir_.file("calls.log")) + "\nexec " +
                                  systemProgram("rm") + " \"$@\"\n",
                              0755))
    return false;
  return !wanted("unzip") || testsupport::writeFile(binFolder() + "/unzip", unzipWrapper(), 0755);
}

void InstallerSandbox::holdUnzip(UnzipStage stage) {
  // The wrapper checks for this file on every run, so a hold applies to unzip calls started
  // afterwards.
  testsupport::writeFile(dir_.file("holds/hold-" + std::string(holdName(stage))), "");
}

void InstallerSandbox::releaseHolds() {
  // Removes both hold- and reached- markers, so reachedHold turns false again.
  for (const std::string& name : testsupport::listDirectory(dir_.file("holds")))
    unlink(dir_.file("holds/" + name).c_str());
}

bool InstallerSandbox::reachedHold(UnzipStage stage) const {
  return testsupport::pathExists(dir_.file("holds/reached-" + std::string(holdName(stage))));
}

std::string InstallerSandbox::packInstaller(const std::string& url, const std::string& agent,
                                            const std::string& name) {
  const std::string output = dir_.file(name);
  std::vector<std::string> argv = {testsupport::binPath("mksetup"), "--image",
                                   testsupport::binPath("setup"), "--bundle", bundle(),
                                   "--url", url, "--output", output};
  if (!agent.empty()) argv.insert(argv.end(), {"--agent", agent});
  return runQuietly(argv) ? output : std::string();
}

testsupport::ProcessOptions InstallerSandbox::options(const std::string& url) const {
  testsupport::ProcessOptions result;
  // With the environment cleared, the installer sees only these variables, and its PATH is the bin
  // folder alone.
  result.clearEnv = true;
  result.env = {{"HOME", home()}, {"PATH", binFolder()}};
  if (!url.empty()) result.env[kAgentUrlOverrideVariable] = url;
  return result;
}

std::vector<std::string> InstallerSandbox::stagingLeftovers() const {
  std::vector<std::string> found;
  const std::string prefix = "." + std::string(kAgentFolderName) + "-";
  for (const std::string& name : testsupport::listDirectory(cacheRoot()))
    if (name.starts_with(prefix)) found.push_back(name);
  return found;
}

std::string InstallerSandbox::calls() const { return testsupport::readFile(dir_.file("calls.log")); }

std::vector<std::string> InstallerSandbox::workFoldersLeft() const {
  // Matches "/tmp/qz" plus six letters or digits that end at a slash, a blank or the end of text.
  // The set drops repeats before each path is checked on disk.
  static const std::regex kWorkFolder("/tmp/qz[A-Za-z0-9]{6}(?=/|\\s|$)");
  const std::string text = calls();
  std::set<std::string> named;
  for (std::sregex_iterator it(text.begin(), text.end(), kWorkFolder), end; it != end; ++it)
    named.insert(it->str());
  std::vector<std::string> left;
  for (const std::string& path : named)
    if (testsupport::pathExists(path)) left.push_back(path);
  return left;
}

void pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The second sh becomes $0 of the script, so argv arrives as $1 onward.
std::vector<std::string> inMountNamespace(const std::string& setup,
                                          const std::vector<std::string>& argv) {
  std::vector<std::string> command = {systemProgram("unshare"), "--mount", "--propagation",
                                      "private", systemProgram("sh"), "-c", setup, "sh"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Checks root first, then that both programs exist, then tries a real 1m tmpfs mount over a
// scratch folder inside a namespace.
bool canMountInNamespace(std::string& why) {
  if (geteuid() != 0) {
    why = "needs root to mount a tmpfs in a private mount namespace";
    return false;
  }
  if (systemProgram("unshare").empty() || systemProgram("mount").empty()) {
    why = "needs util-linux unshare and mount";
    return false;
  }
  testsupport::ScopedTempDir scratch;
  const testsupport::ProcessResult result = testsupport::runProcess(inMountNamespace(
      systemProgram("mount") + " -t tmpfs -o size=1m tmpfs \"$1\"", {scratch.path()}));
  if (result.termSignal == 0 && result.exitCode == 0) return true;
  why = "cannot mount a tmpfs in a private mount namespace: " + result.err;
  return false;
}

}  // namespace setup::testing
