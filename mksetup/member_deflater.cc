#include "mksetup/member_deflater.h"

#include <limits>

namespace mksetup {
namespace {

// Below this much free space the buffer is written out before deflating on,
// so that deflate never runs with a tiny output window.
constexpr std::size_t kMinimumSpare = std::size_t{256} << 10;

// zlib counts in uInt; pieces larger than that are fed in parts.
constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();

}  // namespace

MemberDeflater::MemberDeflater(WriteBuffer& out) : out_(out) {
  // Raw deflate (negative window bits): the archive keeps its own CRC.
  initialised_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                              Z_DEFAULT_STRATEGY) == Z_OK;
  crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

MemberDeflater::~MemberDeflater() {
  if (initialised_) deflateEnd(&stream_);
}

// Deflates all pending input with the given flush mode, writing straight into
// the buffer's free space.
Status MemberDeflater::run(int flush) {
  for (;;) {
    if (out_.spareSize() < kMinimumSpare) {
      if (Status status = out_.flush(); !status.isOk()) return status;
    }
    const std::size_t spare = out_.spareSize() < kMaxStep ? out_.spareSize() : kMaxStep;
    stream_.next_out = out_.spare();
    stream_.avail_out = static_cast<uInt>(spare);
    const int result = deflate(&stream_, flush);
    const std::size_t produced = spare - stream_.avail_out;
    out_.commit(produced);
    compressed_ += produced;
    if (result == Z_STREAM_END) return Status::ok();
    if (result != Z_OK && result != Z_BUF_ERROR)
      return Status::error("deflate failed (zlib error " + std::to_string(result) + ")");
    if (result == Z_BUF_ERROR && produced == 0 && stream_.avail_in == 0 && flush == Z_FINISH)
      return Status::error("deflate made no progress while finishing a member");
    if (flush == Z_FINISH) continue;  // only Z_STREAM_END ends the stream
    // A feed is done once all input is taken and output space is left over;
    // a block flush once output space is left over.
    if (stream_.avail_out != 0 && (flush == Z_BLOCK || stream_.avail_in == 0))
      return Status::ok();
  }
}

Status MemberDeflater::storeFromNowOn() {
  // Flushing to a block boundary first lets deflateParams switch at once.
  if (Status status = run(Z_BLOCK); !status.isOk()) return status;
  for (;;) {
    stream_.next_out = out_.spare();
    const std::size_t spare = out_.spareSize() < kMaxStep ? out_.spareSize() : kMaxStep;
    stream_.avail_out = static_cast<uInt>(spare);
    const int result = deflateParams(&stream_, 0, Z_DEFAULT_STRATEGY);
    const std::size_t produced = spare - stream_.avail_out;
    out_.commit(produced);
    compressed_ += produced;
    if (result == Z_OK) break;
    if (result != Z_BUF_ERROR)
      return Status::error("deflate failed (zlib error " + std::to_string(result) + ")");
    if (Status status = out_.flush(); !status.isOk()) return status;
  }
  storing_ = true;
  return Status::ok();
}

Status MemberDeflater::feed(const unsigned char* data, std::size_t size) {
  if (!initialised_) return Status::error("cannot set up deflate (out of memory)");
  while (size > 0) {
    const std::size_t step = size < kMaxStep ? size : kMaxStep;
    crc_ = static_cast<std::uint32_t>(crc32(crc_, data, static_cast<uInt>(step)));
    uncompressed_ += step;
    const std::uint64_t before = compressed_;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(step);
    if (Status status = run(Z_NO_FLUSH); !status.isOk()) return status;
    // deflate holds back a little output, so only judge pieces large enough
    // for that not to matter.
    const double grown = static_cast<double>(compressed_ - before);
    if (!storing_ && step >= kProbeSize &&
        grown > static_cast<double>(step) * (1.0 - kMinimumGain)) {
      if (Status status = storeFromNowOn(); !status.isOk()) return status;
    }
    data += step;
    size -= step;
  }
  return Status::ok();
}

Status MemberDeflater::finish() {
  if (!initialised_) return Status::error("cannot set up deflate (out of memory)");
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  return run(Z_FINISH);
}

}  // namespace mksetup
