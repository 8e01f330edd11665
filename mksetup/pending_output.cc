/*
 * Stages output in a hidden temporary file beside the final path and renames it into place only on
 * commit; otherwise the destructor closes and unlinks it. open() must come first: it refuses a
 * directory at the final path, creates the temporary with mkostemp and keeps its descriptor for
 * writers. commit() sets the mode, closes and renames. temporaryPath_ is cleared only after a
 * successful rename, so any earlier failure still leaves the temporary for the destructor to
 * remove.
 */
#include "mksetup/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace mksetup {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // A bare name gives "." and "/x" gives "/", so the temporary is always in the final file's
  // folder.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PendingOutput::PendingOutput(std::string finalPath) : finalPath_(std::move(finalPath)) {}

PendingOutput::~PendingOutput() {
  if (fd_ >= 0) close(fd_);
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
}

Status PendingOutput::open() {
  struct stat info;
  if (stat(finalPath_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return Status::error("cannot write " + finalPath_ + ": it is a directory");
  const std::string folder = folderOf(finalPath_);
  // For out/setup.bin the pattern is out/.setup.bin.XXXXXX; mkostemp rewrites the six X characters
  // in place, which is why it gets a writable, terminated copy.
  std::string pattern = folder + "/." + baseNameOf(finalPath_) + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) return Status::fromErrno("cannot create a file in the output folder " + folder);
  temporaryPath_ = buffer.data();
  return Status::ok();
}

Status PendingOutput::commit(mode_t mode) {
  if (fchmod(fd_, mode) != 0) return Status::fromErrno("cannot set the mode of " + temporaryPath_);
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) return Status::fromErrno("cannot write " + temporaryPath_);
  if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0)
    return Status::fromErrno("cannot rename " + temporaryPath_ + " to " + finalPath_);
  temporaryPath_.clear();
  return Status::ok();
}

}  // namespace mksetup
