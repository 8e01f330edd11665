/*
 * Sends members through MemberDeflater into a real file via WriteBuffer, then inflates the file
 * and compares the data, the CRC, both sizes and a bound on the compression ratio. The inputs are
 * chosen so that text shrinks, large random pieces make the deflater switch to stored blocks, and
 * mixtures switch part way through.
 */
#include "mksetup/member_deflater.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mksetup/write_buffer.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace mksetup {
namespace {

std::string randomBytes(std::size_t size, unsigned seed) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string textBytes(std::size_t size) {
  std::string text;
  // Numbering each line keeps the text from being a single repeated line while it stays highly
  // compressible.
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + " of a very compressible member\n";
  text.resize(size);
  return text;
}

// Inflates a raw deflate stream; empty on any error.
std::string inflateRaw(const std::string& compressed, std::size_t expectedSize) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "";
  // The extra byte of room lets a stream that inflates to more than expected show up as a
  // mismatch.
  std::string out(expectedSize + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  // Both the stream end and all input consumed are required, so trailing bytes after the deflate
  // stream also fail the comparison.
  return result == Z_STREAM_END && stream.avail_in == 0 ? out : "";
}

struct DeflateCase {
  const char* name;
  std::string data;
  std::size_t piece;         // fed in pieces of this size
  double maxRatio;           // compressed / uncompressed must stay below
};

// Deflates through a real file, inflates it back, and checks sums and ratio;
// the mixed cases switch to stored blocks half way through a member.
TEST(MemberDeflaterTest, RoundTripsAndStoresWhatDoesNotShrink) {
  const std::size_t mib = std::size_t{1} << 20;
  // With 4096-byte pieces, below kProbeSize, no switch is ever tried. In "text then random", the 4
  // MiB stored out of 6 MiB is about 0.67. In "text, random, text" the one-way switch also stores
  // the last text: about 3 of 4 MiB, or 0.75.
  const DeflateCase cases[] = {
      {"empty", "", mib, 1.0},
      {"short text", "https://downloads.example.com/x.zip", mib, 1.5},
      {"text", textBytes(3 * mib), mib, 0.2},
      {"random", randomBytes(3 * mib + 17, 1), mib, 1.001},
      {"text then random", textBytes(2 * mib) + randomBytes(4 * mib, 2), mib, 0.75},
      {"random in small pieces", randomBytes(mib, 3), 4096, 1.01},
      {"text, random, text", textBytes(mib) + randomBytes(2 * mib, 4) + textBytes(mib), mib,
       0.9},
  };
  testsupport::ScopedTempDir dir;
  for (const DeflateCase& c : cases) {
    const std::string path = dir.file("member");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0, uncompressedSize = 0;
    {
      // The buffer and deflater are scoped so that both are destroyed before the descriptor is
      // closed.
      WriteBuffer out(fd, path, 0);
      MemberDeflater deflater(out);
      const auto* bytes = reinterpret_cast<const unsigned char*>(c.data.data());
      for (std::size_t at = 0; at < c.data.size(); at += c.piece)
        ASSERT_TRUE(deflater.feed(bytes + at, std::min(c.piece, c.data.size() - at)).isOk());
      ASSERT_TRUE(deflater.finish().isOk()) << c.name;
      // finish only writes into the buffer, so an explicit flush puts the last bytes in the file.
      ASSERT_TRUE(out.flush().isOk());
      crc = deflater.crc();
      compressedSize = deflater.compressedSize();
      uncompressedSize = deflater.uncompressedSize();
    }
    close(fd);
    const std::string compressed = testsupport::readFile(path);
    EXPECT_EQ(compressed.size(), compressedSize) << c.name;
    EXPECT_EQ(uncompressedSize, c.data.size()) << c.name;
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(c.data.data()),
                         static_cast<uInt>(c.data.size())))
        << c.name;
    EXPECT_TRUE(inflateRaw(compressed, c.data.size()) == c.data) << c.name;
    // The ratio is skipped for empty data, where any stream header exceeds a bound of zero.
    if (!c.data.empty()) {
      EXPECT_LT(static_cast<double>(compressedSize),
                c.maxRatio * static_cast<double>(c.data.size()))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace mksetup
