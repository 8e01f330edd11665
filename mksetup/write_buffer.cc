/*
 * Collects output in memory and hands it to the descriptor in large writes, with bufferStart_
 * holding the file offset of the buffer's first byte so position() and patch() can work in
 * absolute offsets. append() copies bytes in and flushes whenever the buffer fills; flush() writes
 * every held byte with write() and moves bufferStart_ past them. patch() sends the already flushed
 * part of a range to disk with pwrite and copies the rest into the buffer. This relies on the
 * descriptor's offset being at fileOffset when the buffer is built.
 */
#include "mksetup/write_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mksetup {
namespace {

Status writeAll(int fd, const std::string& name, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    // A call interrupted by a signal before writing anything is simply retried.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Status::fromErrno("cannot write " + name);
    // Short writes advance the pointer, and the loop runs until every byte is out.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return Status::ok();
}

Status writeAllAt(int fd, const std::string& name, const unsigned char* data,
                  std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    // pwrite leaves the descriptor's file offset alone, so later flushes through write() still
    // continue at the end of the data.
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Status::fromErrno("cannot write " + name);
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return Status::ok();
}

}  // namespace

WriteBuffer::WriteBuffer(int fd, std::string name, std::uint64_t fileOffset)
    : fd_(fd),
      name_(std::move(name)),
      data_(new unsigned char[kCapacity]),
      bufferStart_(fileOffset) {}

Status WriteBuffer::append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (spareSize() == 0) {
      if (Status status = flush(); !status.isOk()) return status;
    }
    // Example: with 3 bytes spare and 10 to append, 3 are copied, then the next pass flushes and
    // copies the other 7.
    const std::size_t part = size < spareSize() ? size : spareSize();
    std::memcpy(spare(), bytes, part);
    commit(part);
    bytes += part;
    size -= part;
  }
  return Status::ok();
}

Status WriteBuffer::patch(std::uint64_t fileOffset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The part below the buffer is already in the file; the rest is still here.
  if (fileOffset < bufferStart_) {
    // Example: bufferStart_ 100 and a 12-byte patch at 90: 10 bytes go to the file at 90 and the
    // last 2 land at the start of the buffer.
    const std::uint64_t inFile = bufferStart_ - fileOffset;
    const std::size_t part = inFile < size ? static_cast<std::size_t>(inFile) : size;
    if (Status status = writeAllAt(fd_, name_, bytes, part, fileOffset); !status.isOk())
      return status;
    bytes += part;
    size -= part;
    fileOffset += part;
  }
  if (size > 0) std::memcpy(data_.get() + (fileOffset - bufferStart_), bytes, size);
  return Status::ok();
}

Status WriteBuffer::flush() {
  Status status = writeAll(fd_, name_, data_.get(), used_);
  // The offset advances and the buffer empties even on failure; the failure reaches the caller
  // only through the returned status.
  bufferStart_ += used_;
  used_ = 0;
  return status;
}

}  // namespace mksetup
