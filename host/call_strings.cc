/*
 * Keeps every string handed out during a call in one mutex-guarded vector of owned buffers. The
 * returned pointers stay valid until releaseCallStrings clears the vector, which frees them all at
 * once.
 */
#include "host/call_strings.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace hv {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> strings;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

char* registerCallString(std::string_view bytes) {
  // nothrow new turns an allocation failure into a null return instead of an exception.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[bytes.size() + 1]);
  if (!copy) return nullptr;
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The C interface cannot pass an allocation failure on as an exception.
  try {
    r.strings.push_back(std::move(copy));
  } catch (...) {
    return nullptr;
  }
  // The pointer survives later push_backs, since a growing vector moves the unique_ptr but not its
  // buffer.
  return r.strings.back().get();
}

void releaseCallStrings() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.strings.clear();
}

size_t pendingCallStrings() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.strings.size();
}

}  // namespace hv
