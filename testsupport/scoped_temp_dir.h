#pragma once

#include <string>

namespace testsupport {

/// A fresh directory under /tmp (or under `parent`), removed with everything
/// in it when the object goes away. Tests touch the disk only inside one.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& parent = "/tmp");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
