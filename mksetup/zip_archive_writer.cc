/*
 * Lays out a plain, non-ZIP64 ZIP archive in a WriteBuffer. For each member, beginMember appends a
 * local header with zero CRC and sizes, followed by the name. A MemberDeflater then compresses the
 * data straight into the same buffer, and endMember patches the real CRC and sizes into that
 * header and records an Entry. finish() runs after the last member: it appends one central header
 * per Entry, in insertion order, and then the end record. Every size, offset and count is checked
 * against its field's limit before being narrowed.
 */
#include "mksetup/zip_archive_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "mksetup/member_deflater.h"

namespace mksetup {
namespace {

// Files are read in 1 MiB chunks into one buffer reused for all members.
constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;                 // 2.0: deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;      // Unix, 2.0
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;  // regular, rw-r--r--
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
// Member counts go into 16-bit fields of the end record; this cap keeps the cast in finish()
// exact.
constexpr std::size_t kMaxEntries = 0xfffe;
// The name length is stored in a 16-bit header field.
constexpr std::size_t kMaxNameLength = 0xffff;
// Signature 4 bytes plus five 2-byte fields gives 14.
constexpr std::size_t kLocalCrcOffset = 14;  // CRC, then both sizes, in the local header

// Little-endian field writer over a fixed-size record.
template <std::size_t N>
class Record {
 public:
  Record& u16(std::uint16_t value) {
    bytes_[at_++] = static_cast<unsigned char>(value);
    bytes_[at_++] = static_cast<unsigned char>(value >> 8);
    return *this;
  }
  // Low half first, so u32(0x11223344) stores the bytes 44 33 22 11.
  Record& u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    return u16(static_cast<std::uint16_t>(value >> 16));
  }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  // Each caller's chain of u16 and u32 calls adds up to exactly N bytes.
  std::array<unsigned char, N> bytes_{};
  std::size_t at_ = 0;
};

Status tooLarge(const std::string& what) {
  return Status::error(what + " reaches 4 GiB; the payload archive cannot use ZIP64");
}

}  // namespace

ZipArchiveWriter::ZipArchiveWriter(WriteBuffer& out)
    : out_(out), readBuffer_(new unsigned char[kReadSize]) {}

Status ZipArchiveWriter::beginMember(const std::string& name, std::uint64_t* headerOffset) {
  if (name.empty() || name.size() > kMaxNameLength)
    return Status::error("bad member name '" + name + "'");
  // entries_ holds only completed members, so a member that failed partway does not count toward
  // the cap.
  if (entries_.size() >= kMaxEntries) return Status::error("too many members");
  *headerOffset = out_.position();
  // Checked before anything is written, since the offset is later narrowed into a 32-bit central
  // field.
  if (*headerOffset > kMaxField) return tooLarge("the offset of member " + name);
  // CRC and sizes are zero for now and patched in by endMember().
  Record<kLocalHeaderSize> header;
  // 4+2+2+2+2+2+4+4+4+2+2 gives the 30 bytes of kLocalHeaderSize, with zero flags and zero
  // extra-field length.
  header.u32(kLocalHeaderSignature).u16(kVersionNeeded).u16(0).u16(kMethodDeflate);
  header.u16(kDosTime).u16(kDosDate).u32(0).u32(0).u32(0);
  header.u16(static_cast<std::uint16_t>(name.size())).u16(0);
  if (Status status = out_.append(header.data(), header.size()); !status.isOk()) return status;
  return out_.append(name.data(), name.size());
}

Status ZipArchiveWriter::endMember(const std::string& name, std::uint64_t headerOffset,
                                   std::uint32_t crc, std::uint64_t compressedSize,
                                   std::uint64_t uncompressedSize) {
  // Both sizes are checked before they are narrowed to 32 bits below.
  if (uncompressedSize > kMaxField) return tooLarge("member " + name);
  if (compressedSize > kMaxField) return tooLarge("compressed member " + name);
  Record<12> sums;
  sums.u32(crc)
      .u32(static_cast<std::uint32_t>(compressedSize))
      .u32(static_cast<std::uint32_t>(uncompressedSize));
  // Example: a header at offset 1000 gets these 12 bytes at 1014 to 1025; if the header has
  // already been flushed, patch() writes them to the file directly.
  if (Status status = out_.patch(headerOffset + kLocalCrcOffset, sums.data(), sums.size());
      !status.isOk())
    return status;
  entries_.push_back({name, crc, static_cast<std::uint32_t>(compressedSize),
                      static_cast<std::uint32_t>(uncompressedSize),
                      static_cast<std::uint32_t>(headerOffset)});
  return Status::ok();
}

Status ZipArchiveWriter::addFile(const std::string& name, int fd, const std::string& displayName) {
  std::uint64_t headerOffset = 0;
  if (Status status = beginMember(name, &headerOffset); !status.isOk()) return status;
  MemberDeflater deflater(out_);
  // Only a read-ahead hint; its result is ignored.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    const ssize_t got = read(fd, readBuffer_.get(), kReadSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::fromErrno("cannot read " + displayName);
    if (got == 0) break;
    if (Status status = deflater.feed(readBuffer_.get(), static_cast<std::size_t>(got));
        !status.isOk())
      return status;
    // Checked after every chunk, so an oversized input stops being read as soon as the count
    // passes the limit.
    if (deflater.uncompressedSize() > kMaxField) return tooLarge(displayName);
  }
  if (Status status = deflater.finish(); !status.isOk()) return status;
  return endMember(name, headerOffset, deflater.crc(), deflater.compressedSize(),
                   deflater.uncompressedSize());
}

Status ZipArchiveWriter::addBytes(const std::string& name, std::string_view bytes) {
  std::uint64_t headerOffset = 0;
  if (Status status = beginMember(name, &headerOffset); !status.isOk()) return status;
  MemberDeflater deflater(out_);
  // The whole string is fed at once; its size limit is enforced by endMember.
  if (Status status = deflater.feed(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size());
      !status.isOk())
    return status;
  if (Status status = deflater.finish(); !status.isOk()) return status;
  return endMember(name, headerOffset, deflater.crc(), deflater.compressedSize(),
                   deflater.uncompressedSize());
}

Status ZipArchiveWriter::finish() {
  // The directory starts right after the last member's data.
  const std::uint64_t directoryOffset = out_.position();
  if (directoryOffset > kMaxField) return tooLarge("the central directory's offset");
  for (const Entry& entry : entries_) {
    Record<kCentralHeaderSize> header;
    // These fields add up to 46 bytes, matching kCentralHeaderSize, with the name written right
    // after.
    header.u32(kCentralHeaderSignature).u16(kVersionMadeBy).u16(kVersionNeeded).u16(0);
    header.u16(kMethodDeflate).u16(kDosTime).u16(kDosDate);
    header.u32(entry.crc).u32(entry.compressedSize).u32(entry.uncompressedSize);
    header.u16(static_cast<std::uint16_t>(entry.name.size())).u16(0).u16(0);
    // Extra-field, comment and disk-start values and the internal attributes are zero; the Unix
    // mode sits in the high half of the external attributes.
    header.u16(0).u16(0).u32(kExternalAttributes).u32(entry.localHeaderOffset);
    if (Status status = out_.append(header.data(), header.size()); !status.isOk())
      return status;
    if (Status status = out_.append(entry.name.data(), entry.name.size()); !status.isOk())
      return status;
  }
  const std::uint64_t directorySize = out_.position() - directoryOffset;
  if (directorySize > kMaxField) return tooLarge("the central directory");
  // beginMember caps the count at kMaxEntries, so this cast loses nothing.
  const auto count = static_cast<std::uint16_t>(entries_.size());
  Record<kEndRecordSize> end;
  // Both disk numbers are zero, and the count is written twice, for this disk and in total,
  // because the archive is a single file.
  end.u32(kEndRecordSignature).u16(0).u16(0).u16(count).u16(count);
  end.u32(static_cast<std::uint32_t>(directorySize))
      .u32(static_cast<std::uint32_t>(directoryOffset))
      .u16(0);
  // The comment length is zero, so the archive ends with these 22 bytes.
  return out_.append(end.data(), end.size());
}

}  // namespace mksetup
