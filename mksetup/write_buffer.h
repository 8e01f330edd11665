#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mksetup/status.h"

namespace mksetup {

/// Collects output in one large buffer and writes it to `fd` in big writes.
/// Producers either append bytes or fill the free space directly (the
/// deflater writes straight into it) and then commit what they wrote. Bytes
/// already written can be patched in place, which is how local headers get
/// their CRC and sizes once the member's data is known. The file descriptor
/// stays owned by the caller and must outlive the buffer.
class WriteBuffer {
 public:
  static constexpr std::size_t kCapacity = std::size_t{8} << 20;

  /// `fileOffset` is where the first byte will land in the file.
  WriteBuffer(int fd, std::string name, std::uint64_t fileOffset);
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  /// Offset in the file of the next byte appended.
  std::uint64_t position() const { return bufferStart_ + used_; }

  Status append(const void* data, std::size_t size);
  /// Free space at the end of the buffer; flush() when it runs low.
  unsigned char* spare() { return data_.get() + used_; }
  std::size_t spareSize() const { return kCapacity - used_; }
  void commit(std::size_t size) { used_ += size; }

  /// Overwrites bytes at an absolute file offset below position().
  Status patch(std::uint64_t fileOffset, const void* data, std::size_t size);
  /// Writes out everything buffered so far.
  Status flush();

 private:
  int fd_;
  std::string name_;
  std::unique_ptr<unsigned char[]> data_;
  std::size_t used_ = 0;
  std::uint64_t bufferStart_;
};

}  // namespace mksetup
