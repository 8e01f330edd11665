#include "host/array_storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace hv {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From this size on a block gets its own mapping.
constexpr size_t kMappedThreshold = kHugePage;

size_t roundUpToHugePage(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Maps `length` bytes (a multiple of kHugePage) starting on a kHugePage
// boundary by over-mapping and trimming both ends.
void* mapAligned(size_t length) {
  size_t span = length + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  size_t head = aligned - start;
  size_t tail = span - head - length;
  if (head != 0) munmap(raw, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

ArrayStorage allocateZeroedStorage(size_t bytes) {
  ArrayStorage storage;
  if (bytes < kMappedThreshold) {
    // calloc(…, 0) may return null; an empty array still gets a real block.
    storage.data = calloc(bytes == 0 ? 1 : bytes, 1);
    return storage;
  }
  if (bytes > SIZE_MAX - 2 * kHugePage) return storage;
  size_t length = roundUpToHugePage(bytes);
  storage.data = mapAligned(length);
  if (storage.data == nullptr) return storage;
  storage.mappedBytes = length;
  // Advice only: without huge-page support the block is still valid.
  madvise(storage.data, length, MADV_HUGEPAGE);
  return storage;
}

void releaseStorage(const ArrayStorage& storage) {
  if (storage.data == nullptr) return;
  if (storage.mappedBytes != 0) {
    munmap(storage.data, storage.mappedBytes);
  } else {
    free(storage.data);
  }
}

}  // namespace hv
