/*
 * Creates a unique directory with mkdtemp and, on destruction, restores owner permissions
 * throughout it before deleting it recursively.
 */
#include "testsupport/scoped_temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace testsupport {

ScopedTempDir::ScopedTempDir(const std::string& parent) {
  std::string templ = parent + "/qztest-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
  // the template.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  // On failure path_ stays empty, which makes the destructor do nothing.
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinked directories are skipped so their targets outside the tree keep their permissions;
    // every error is ignored.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
