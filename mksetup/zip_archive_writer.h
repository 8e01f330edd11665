#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mksetup/status.h"
#include "mksetup/write_buffer.h"

namespace mksetup {

/// Writes a ZIP archive into a WriteBuffer, member after member, with the
/// layout the installer's self-extraction relies on: members back to back
/// from the current position, no data descriptors, deflate, made on Unix with
/// mode 0100644, a fixed time stamp, then the central directory and a final
/// end record without comment. Offsets are absolute positions in the file, so
/// an archive written after a program image is read in place by `unzip`.
/// Nothing needing ZIP64 is written: such input is refused with a message.
class ZipArchiveWriter {
 public:
  /// 2020-01-01 00:00:00, for every member: the same inputs give the same bytes.
  static constexpr std::uint16_t kDosDate = (40 << 9) | (1 << 5) | 1;
  static constexpr std::uint16_t kDosTime = 0;
  /// The largest size or offset the plain format can hold.
  static constexpr std::uint64_t kMaxField = 0xfffffffeu;

  /// `out` must outlive the writer.
  explicit ZipArchiveWriter(WriteBuffer& out);

  /// Streams the open file `fd` in as member `name`; `displayName` is for messages.
  Status addFile(const std::string& name, int fd, const std::string& displayName);
  Status addBytes(const std::string& name, std::string_view bytes);
  /// Writes the central directory and the end record; the caller flushes.
  Status finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;
    std::uint32_t localHeaderOffset;
  };

  Status beginMember(const std::string& name, std::uint64_t* headerOffset);
  Status endMember(const std::string& name, std::uint64_t headerOffset, std::uint32_t crc,
                   std::uint64_t compressedSize, std::uint64_t uncompressedSize);

  WriteBuffer& out_;
  std::vector<Entry> entries_;
  std::unique_ptr<unsigned char[]> readBuffer_;
};

}  // namespace mksetup
