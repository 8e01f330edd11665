#pragma once

#include <string>

namespace setup {

/// The run's private directory under /tmp ("/tmp/qz" + six characters, mode
/// 0700), removed with all its content when the object ends. An empty path
/// means none could be made; nothing is reported either way.
class WorkDirectory {
 public:
  /// Makes a new directory from the template; empty path on failure.
  static WorkDirectory create();

  WorkDirectory() = default;
  ~WorkDirectory();
  WorkDirectory(WorkDirectory&& other) noexcept;
  WorkDirectory& operator=(WorkDirectory&&) = delete;
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit WorkDirectory(std::string path);
  std::string path_;
};

}  // namespace setup
