#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "mksetup/status.h"
#include "mksetup/write_buffer.h"

namespace mksetup {

/// Deflates one archive member into a WriteBuffer as its data is fed in
/// pieces, keeping the CRC-32 and both sizes on the way.
///
/// Already-compressed data (a bundle is a ZIP archive itself) gains nothing
/// from deflate and costs a lot of time, so the deflater watches what each
/// piece shrinks to: once a piece of at least kProbeSize bytes (large enough
/// that the little output deflate holds back does not blur the measure) fails
/// to shrink
/// by kMinimumGain, the rest of the member is written as stored deflate blocks
/// (level 0), which is still method 8 and runs at copying speed. The switch is
/// one way.
class MemberDeflater {
 public:
  static constexpr std::size_t kProbeSize = std::size_t{1} << 20;
  static constexpr double kMinimumGain = 0.03;

  /// `out` must outlive the deflater.
  explicit MemberDeflater(WriteBuffer& out);
  ~MemberDeflater();
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;

  Status feed(const unsigned char* data, std::size_t size);
  /// Ends the deflate stream; no feed() afterwards.
  Status finish();

  std::uint32_t crc() const { return crc_; }
  std::uint64_t uncompressedSize() const { return uncompressed_; }
  std::uint64_t compressedSize() const { return compressed_; }

 private:
  Status run(int flush);
  Status storeFromNowOn();

  WriteBuffer& out_;
  z_stream stream_{};
  bool initialised_ = false;
  bool storing_ = false;
  std::uint32_t crc_ = 0;
  std::uint64_t uncompressed_ = 0;
  std::uint64_t compressed_ = 0;
};

}  // namespace mksetup
