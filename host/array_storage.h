#pragma once

#include <cstddef>

namespace hv {

/// Zero-filled element storage of an array. Large blocks come straight from
/// the kernel, 2 MiB-aligned and advised for transparent huge pages: fresh
/// pages are already zero, and huge pages keep the first touch (a bulk read
/// into a new array) cheap. Small blocks come from the heap.
struct ArrayStorage {
  void* data = nullptr;
  size_t mappedBytes = 0;  // length of the mapping, 0 when the block is on the heap
};

/// A zero-filled block of at least `bytes` bytes (a valid block also for 0);
/// data is null when memory cannot be had.
ArrayStorage allocateZeroedStorage(size_t bytes);

/// Returns a block from allocateZeroedStorage with the matching call.
void releaseStorage(const ArrayStorage& storage);

}  // namespace hv
