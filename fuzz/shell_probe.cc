/*
 * Runs a command through a spawned sh whose standard output is a pipe, reading it to end of file
 * before reaping the child. shouldConsultSh rations those runs with one call counter shared by
 * every caller in the process.
 */
#include "fuzz/shell_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fuzz {
namespace {

std::string readAll(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

bool exitedCleanly(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // Any waitpid failure other than EINTR counts as an unclean exit, so the caller gets nothing.
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> runShCommand(const std::string& command) {
  int pipeFds[2];
  // Both ends are close-on-exec, so sh keeps only the copy duplicated onto its fd 1.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  char shell[] = "sh";
  char dashC[] = "-c";
  // argv needs non-const char pointers, so the command is copied into a buffer it may point into.
  std::string commandCopy = command;
  char* argv[] = {shell, dashC, commandCopy.data(), nullptr};
  char locale[] = "LC_ALL=C";
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {locale, path, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "sh", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end here, or readAll would never see end of file.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  // Reading comes before waiting, since sh could block on a full pipe while the parent waited for
  // it to exit.
  std::string out = readAll(pipeFds[0]);
  close(pipeFds[0]);
  if (!exitedCleanly(pid)) return std::nullopt;
  return out;
}

bool shouldConsultSh(unsigned defaultEvery) {
  // Fixed at the first call: later defaultEvery values are ignored, and an absent, zero or
  // unparsable variable falls back to defaultEvery.
  static const unsigned every = [defaultEvery] {
    const char* text = std::getenv("QZ_FUZZ_SH_EVERY");
    const unsigned long value = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
    return value > 0 ? static_cast<unsigned>(value) : defaultEvery;
  }();
  static unsigned calls = 0;
  // The first call returns true, then every every-th; e.g. with 16, calls 0, 16 and 32.
  return calls++ % every == 0;
}

}  // namespace fuzz
