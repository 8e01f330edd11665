#pragma once

// Test-only: a place to run whole packed installers as child processes, with
// a private HOME, a PATH folder of their own and a record of the commands
// they ran, plus the means to start a run, catch it at a stage, and check
// what it left behind.

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup::testing {

// What a run prints when the agent archive cannot be unpacked, to its end.
inline const std::string kUnpackFailed =
    "Failed to unzip the install agent\nFailed to initialize the install agent.\n"
    "Installation failed.\n";

// The advice that closes the download messages that carry a library text.
inline const std::string kConnectivitySuffix =
    "\n\n. Check your internet connectivity, proxy server, firewall, and virus scanner settings "
    "and rerun the installer.";

/// The first of /usr/bin, /bin, /usr/sbin, /sbin that holds an executable
/// `name`; "" when none does.
std::string systemProgram(const std::string& name);

/// The stages at which the `unzip` of the PATH folder can be told to stop
/// and wait (see InstallerSandbox::holdUnzip).
enum class UnzipStage { kPayload, kAgent };

/// One started installer. The child leads a process group of its own, so a
/// terminal's interrupt can be imitated by signalling the group.
class InstallerRun {
 public:
  InstallerRun(const std::vector<std::string>& argv, const testsupport::ProcessOptions& options,
               const std::string& streamDir);
  ~InstallerRun();
  InstallerRun(const InstallerRun&) = delete;
  InstallerRun& operator=(const InstallerRun&) = delete;

  int pid() const { return pid_; }
  /// Whether a process named `program` runs in the installer's process group
  /// (a stage that sleeps has really begun sleeping).
  bool groupRuns(const std::string& program) const;
  /// Signals the installer alone, or its whole process group.
  void signal(int sig, bool wholeGroup) const;
  /// Waits (up to `limit`) for the installer to end, then kills whatever is
  /// left of its process group (children it left running) and collects its
  /// status and output. A run still going at the limit is killed and
  /// reported with termSignal SIGKILL.
  testsupport::ProcessResult finish(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  std::string out_, err_;
  int pid_ = -1;
  bool finished_ = false;
};

/// A sandbox folder (under /tmp, or under `parent`) holding "home", "bin" (the
/// PATH of every run) and the packed installers.
class InstallerSandbox {
 public:
  explicit InstallerSandbox(const std::string& parent = "/tmp");

  bool ok() const { return ok_; }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string home() const { return dir_.file("home"); }
  std::string binFolder() const { return dir_.file("bin"); }
  /// HOME's cache root (ends with "/") and agent folder.
  std::string cacheRoot() const;
  std::string agentFolder() const;
  /// The sample agent archive and the application bundle packed into installers.
  static std::string sampleAgent();
  std::string bundle() const { return dir_.file("bundle.zip"); }

  /// Fills "bin" with sh, mkdir, sleep, a logging rm and a logging unzip that
  /// stops at a held stage. Programs listed in `leaveOut` are not put there.
  bool makePathFolder(const std::vector<std::string>& leaveOut = {});
  /// From now on the PATH folder's unzip, called for `stage`, notes that it
  /// got there (see reachedHold) and sleeps for a minute before unpacking.
  void holdUnzip(UnzipStage stage);
  void releaseHolds();
  bool reachedHold(UnzipStage stage) const;

  /// Packs an installer named `name` whose URL file holds `url`, with the
  /// agent archive `agent` in its payload when that is not empty.
  std::string packInstaller(const std::string& url, const std::string& agent = "",
                            const std::string& name = "setup.run");

  /// Nothing but HOME and PATH, and the URL override when `url` is not empty.
  testsupport::ProcessOptions options(const std::string& url = "") const;

  /// Folders and files in the cache root whose names show a staging or
  /// set-aside agent folder (".installagent-..."): they must never stay.
  std::vector<std::string> stagingLeftovers() const;
  /// The unzip and rm commands the runs made so far, one per line.
  std::string calls() const;
  /// The /tmp work folders that those commands named and that still exist.
  /// Only this sandbox's runs are looked at, so tests running at the same
  /// time cannot disturb the answer.
  std::vector<std::string> workFoldersLeft() const;

 private:
  std::string unzipWrapper() const;

  testsupport::ScopedTempDir dir_;
  bool ok_ = false;
};

/// Sleeps a few milliseconds between two looks at a condition.
void pauseBriefly();

/// Polls `condition` until it holds or `limit` passes; its last answer.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    pauseBriefly();
  }
  return true;
}

using testsupport::lastLines;

/// `argv` run through `unshare --mount` (private propagation) after `setup`,
/// a shell script run as root in that namespace (mounts, say); the script's
/// own arguments are `argv`, so it ends with `"$@"` or `exec "$@"` to start
/// the command. Only absolute program paths work in the script: the run's
/// PATH is the sandbox's.
std::vector<std::string> inMountNamespace(const std::string& setup,
                                          const std::vector<std::string>& argv);

/// Whether a tmpfs can be mounted in a private mount namespace here (root and
/// util-linux unshare); `why` says why not.
bool canMountInNamespace(std::string& why);

}  // namespace setup::testing
