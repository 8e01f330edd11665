/*
 * Finds a ZIP local file header anywhere in the plug-in's bytes whose entry name is the
 * manifest's, and reads its flags, method, CRC and lengths. The content comes either from a raw
 * deflate stream, whose end inflate finds on its own, or from stored bytes whose size is in the
 * header. The CRC-32 of the content is then compared with the header's value or, when flag bit 3
 * is set, with the value in the data descriptor after the data. Every failure comes back as a
 * reason string instead of a manifest.
 */
#include "host/manifest_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hyxhost {
namespace {

// Fixed part of a local header: flags at 6, method at 8, CRC at 14, compressed size at 18, name
// length at 26, extra length at 28; the name starts at 30.
constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
// A manifest is a few hundred bytes; refuse to inflate anything absurd.
constexpr size_t kMaxManifestBytes = 1 << 20;

// Little-endian: for example, bytes 0x1B 0x00 read with width 2 give 27. Callers must keep offset
// + width within the string.
uint32_t readLe(const std::string& bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

// Offset of the local header that names the manifest, or npos.
size_t findManifestHeader(const std::string& bytes) {
  const std::string signature("PK\x03\x04", 4);
  size_t nameLength = std::strlen(kManifestEntryName);
  for (size_t at = bytes.find(signature); at != std::string::npos;
       at = bytes.find(signature, at + 1)) {
    // Later matches lie even nearer the end, so none of them can hold a full header and name.
    if (at + kLocalHeaderSize + nameLength > bytes.size()) break;
    if (readLe(bytes, at + 26, 2) == nameLength &&
        bytes.compare(at + kLocalHeaderSize, nameLength, kManifestEntryName) == 0)
      return at;
  }
  return std::string::npos;
}

// Raw-inflates from `offset` to the end of the deflate stream; sets *consumed
// to the compressed length.
bool inflateRaw(const std::string& bytes, size_t offset, std::string* out, size_t* consumed) {
  z_stream stream{};
  // Negative window bits select raw deflate, with no zlib header or trailer, as ZIP entries store
  // it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
  // avail_in is a uInt, so the input length is capped at what it can hold.
  stream.avail_in = static_cast<uInt>(std::min<size_t>(bytes.size() - offset, UINT32_MAX));
  char buffer[4096];
  int status = Z_OK;
  // Stops at the stream end, on an error, or once the output exceeds kMaxManifestBytes. In the
  // last case the status is still Z_OK, so the result is false.
  while (status == Z_OK && out->size() <= kMaxManifestBytes) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out->append(buffer, sizeof buffer - stream.avail_out);
  }
  *consumed = stream.total_in;
  inflateEnd(&stream);
  return status == Z_STREAM_END;
}

uint32_t crcOf(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string extractManifest(const std::string& fileBytes, std::string* manifest) {
  size_t header = findManifestHeader(fileBytes);
  if (header == std::string::npos) return "no versioning bundle found";
  uint32_t flags = readLe(fileBytes, header + 6, 2);
  uint32_t method = readLe(fileBytes, header + 8, 2);
  uint32_t expectedCrc = readLe(fileBytes, header + 14, 4);
  size_t data = header + kLocalHeaderSize + readLe(fileBytes, header + 26, 2) +
                readLe(fileBytes, header + 28, 2);
  if (data > fileBytes.size()) return "the versioning bundle is truncated";
  std::string content;
  size_t consumed = 0;
  // For deflate the compressed size in the header is not used, so this also works when flag bit 3
  // leaves that size in the descriptor.
  if (method == 8) {
    if (!inflateRaw(fileBytes, data, &content, &consumed))
      return "the manifest's compressed data is damaged";
  } else if (method == 0 && (flags & 8) == 0) {
    consumed = readLe(fileBytes, header + 18, 4);
    // data <= size was checked above, so this subtraction cannot wrap.
    if (consumed > fileBytes.size() - data) return "the versioning bundle is truncated";
    content = fileBytes.substr(data, consumed);
  } else {
    return "the manifest's compression method is not supported";
  }
  uint32_t actualCrc = crcOf(content);
  if ((flags & 8) != 0) {
    // The CRC follows the data, after an optional signature (a CRC may
    // itself equal the signature, so both readings are tried).
    size_t descriptor = data + consumed;
    // Eight bytes are needed so that a signature followed by the CRC can be read.
    if (descriptor + 8 > fileBytes.size()) return "the versioning bundle is truncated";
    expectedCrc = readLe(fileBytes, descriptor, 4);
    if (expectedCrc == kDescriptorSignature && actualCrc != expectedCrc)
      expectedCrc = readLe(fileBytes, descriptor + 4, 4);
  }
  if (actualCrc != expectedCrc) return "the manifest fails its CRC check";
  *manifest = std::move(content);
  return "";
}

}  // namespace hyxhost
