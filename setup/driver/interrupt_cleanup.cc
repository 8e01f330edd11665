#include "setup/driver/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace setup {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSlotCount = 8;

// The handler reads these; the main thread writes them only while the
// handled signals are blocked, so the handler never sees a half-written slot.
struct Slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
Slot slots[kSlotCount];
pid_t ownerPid = 0;
bool handlersInstalled = false;

class SignalHold {
 public:
  SignalHold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kHandledSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_;
};

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The fixed head of a getdents64 record; the NUL-terminated name follows it.
struct LinuxDirent64Head {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr long kDirentNameOffset = offsetof(LinuxDirent64Head, d_type) + 1;

bool removeEntryAt(int parentFd, const char* name, int depth);

// Empties the directory open at `dirFd`. Entries are removed while the listing
// is read, so it starts over until a pass finds nothing left, or removes
// nothing (an entry that cannot go must not make the handler spin).
void emptyDirectory(int dirFd, int depth) {
  alignas(LinuxDirent64Head) char buffer[4096];
  for (;;) {
    int seen = 0;
    int removed = 0;
    lseek(dirFd, 0, SEEK_SET);
    for (;;) {
      long bytes = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
      if (bytes <= 0) break;
      for (long offset = 0; offset < bytes;) {
        unsigned short recordLength;
        std::memcpy(&recordLength, buffer + offset + offsetof(LinuxDirent64Head, d_reclen),
                    sizeof recordLength);
        const char* name = buffer + offset + kDirentNameOffset;
        offset += recordLength;
        if (isDotOrDotDot(name)) continue;
        ++seen;
        if (removeEntryAt(dirFd, name, depth + 1)) ++removed;
      }
    }
    if (seen == 0 || removed == 0) return;
  }
}

// Depth is bounded so that a hostile tree cannot exhaust the stack or the
// descriptors of a dying process.
bool removeEntryAt(int parentFd, const char* name, int depth) {
  if (unlinkat(parentFd, name, 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth > 128) return false;
  int dirFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return false;
  emptyDirectory(dirFd, depth);
  close(dirFd);
  return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

void onTerminatingSignal(int sig) {
  const int savedErrno = errno;
  // A child between fork and exec shares this handler; only the installer
  // itself cleans up.
  if (getpid() == ownerPid) {
    for (auto& slot : slots)
      if (slot.used) removeTreeSignalSafe(slot.path);
  }
  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof defaultAction);
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(sig, &defaultAction, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  errno = savedErrno;
}

void installHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  ownerPid = getpid();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kHandledSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kHandledSignals) {
    struct sigaction previous;
    sigaction(sig, nullptr, &previous);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

bool addWhileHeld(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return false;
  installHandlers();
  for (auto& slot : slots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = 1;
    return true;
  }
  return false;
}

}  // namespace

void removeTreeSignalSafe(const char* path) {
  removeEntryAt(AT_FDCWD, path, 0);
}

bool addInterruptCleanupPath(const std::string& path) {
  SignalHold hold;
  return addWhileHeld(path);
}

void removeInterruptCleanupPath(const std::string& path) {
  SignalHold hold;
  for (auto& slot : slots)
    if (slot.used && path == slot.path) slot.used = 0;
}

std::string makeTemporaryDirectoryRemovedOnInterrupt(const std::string& pathTemplate) {
  std::vector<char> buffer(pathTemplate.begin(), pathTemplate.end());
  buffer.push_back('\0');
  SignalHold hold;
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  std::string path(buffer.data());
  addWhileHeld(path);
  return path;
}

}  // namespace setup
