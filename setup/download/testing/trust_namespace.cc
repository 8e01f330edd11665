/*
 * Gives a process a private view of the system CA bundle by bind-mounting a test bundle over it
 * inside a new mount namespace. runWithTrustedBundle does this in a forked child and runs a
 * callback there. commandWithTrustedBundle builds an argv that does the same through the unshare,
 * sh and mount programs, and canUseTrustedBundle probes that argv with true. The fork path reports
 * a failed namespace setup through the reserved exit code kNoNamespace.
 */
#include "setup/download/testing/trust_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/download/testing/test_certificates.h"
#include "testsupport/process_runner.h"

namespace setup::testing {
namespace {

// Exit code of a child that could not make its namespace.
constexpr int kNoNamespace = 213;

bool enterTrustNamespace(const std::string& bundlePath) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Private first, so that the bind mount below cannot reach the real system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // A bind mount over a file needs both files to exist; the mount is seen only inside this
  // namespace.
  return mount(bundlePath.c_str(), kSystemCaBundle, nullptr, MS_BIND, nullptr) == 0;
}

// Falls back to the bare name, leaving the lookup to PATH, when none of the four folders holds an
// executable of that name.
std::string systemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

}  // namespace

std::optional<int> runWithTrustedBundle(const std::string& bundlePath,
                                        const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // _exit skips atexit handlers and static destructors inherited from the parent, so the child
    // does not run the parent's cleanup.
    if (!enterTrustNamespace(bundlePath)) _exit(kNoNamespace);
    _exit(body());
  }
  int status = 0;
  // A child killed by a signal, or a failed waitpid, gives -1 rather than nullopt.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  return WEXITSTATUS(status);
}

std::vector<std::string> commandWithTrustedBundle(const std::string& bundlePath,
                                                  const std::vector<std::string>& argv) {
  // Absolute paths: the command may run with a PATH that lacks these tools.
  std::vector<std::string> command = {
      systemProgram("unshare"), "--mount", "--propagation", "private", systemProgram("sh"), "-c",
      systemProgram("mount") + " --bind \"$1\" " + kSystemCaBundle + " && shift && exec \"$@\"",
      "sh", bundlePath};
  // Under sh -c the word "sh" becomes $0 and bundlePath becomes $1; the script shifts $1 away and
  // execs the remaining words, which are argv.
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool canUseTrustedBundle(const std::string& bundlePath, std::string& why) {
  const testsupport::ProcessResult result =
      testsupport::runProcess(commandWithTrustedBundle(bundlePath, {"true"}));
  if (result.exitCode == 0 && result.termSignal == 0) return true;
  why = "cannot bind-mount a test CA bundle in a private mount namespace (needs root and "
        "unshare): " +
        result.err;
  return false;
}

}  // namespace setup::testing
