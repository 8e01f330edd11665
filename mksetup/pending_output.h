#pragma once

#include <sys/types.h>

#include <string>

#include "mksetup/status.h"

namespace mksetup {

/// An output file that appears under its final name only when it is complete.
/// It is written as a temporary file in the same folder (so the final rename
/// is atomic) and unlinked when the object goes away without commit(), so a
/// failed run leaves neither a partial output nor a temporary behind, and an
/// existing file of the final name stays as it was.
class PendingOutput {
 public:
  explicit PendingOutput(std::string finalPath);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  /// Creates the temporary file; fd() is valid afterwards.
  Status open();
  int fd() const { return fd_; }
  const std::string& finalPath() const { return finalPath_; }

  /// Gives the file `mode`, closes it and renames it to the final name.
  Status commit(mode_t mode);

 private:
  std::string finalPath_;
  std::string temporaryPath_;
  int fd_ = -1;
};

}  // namespace mksetup
