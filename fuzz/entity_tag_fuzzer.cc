// captureEntityTag receives header lines straight from the network. The input
// is split after each line feed into the lines of one header pass; each line
// is handed over in an allocation of its exact size and the tag buffer is a
// heap block of exactly 64 bytes, so that AddressSanitizer sees any read or
// write past either. After every line the buffer must hold what the
// documented rule predicts: a NUL-terminated copy of the last matching line
// short enough to fit, without its last byte and cut at a NUL.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "setup/download/entity_tag.h"

namespace {

bool startsWithEntityTagField(std::string_view line) {
  static constexpr std::string_view kField = "etag: ";
  if (line.size() < kField.size()) return false;
  for (size_t i = 0; i < kField.size(); ++i) {
    const char c = line[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kField[i]) return false;
  }
  return true;
}

// The tag the buffer must hold after `line`, given the one it held before.
std::string expectedAfter(std::string_view line, const std::string& before) {
  if (!startsWithEntityTagField(line) || line.size() + 1 > setup::kEntityTagBufferSize) {
    return before;
  }
  const std::string_view copied = line.substr(0, line.size() - 1);
  return std::string(copied.substr(0, copied.find('\0')));
}

void feedLine(std::string_view line, size_t index, char* buffer) {
  std::unique_ptr<char[]> data(new char[line.size()]);
  std::memcpy(data.get(), line.data(), line.size());
  // libcurl passes size 1; the function must only depend on the product.
  const bool sizeFirst = index % 2 == 1 && !line.empty();
  const size_t size = sizeFirst ? line.size() : 1;
  const size_t count = sizeFirst ? 1 : line.size();
  const size_t consumed = setup::captureEntityTag(data.get(), size, count, buffer);
  if (consumed != line.size()) fuzz::failCheck("the whole line must count as consumed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<char[]> buffer(new char[setup::kEntityTagBufferSize]());
  std::string expected;
  size_t start = 0;
  for (size_t index = 0; start < input.size(); ++index) {
    const size_t lineFeed = input.find('\n', start);
    const size_t end = lineFeed == std::string_view::npos ? input.size() : lineFeed + 1;
    const std::string_view line = input.substr(start, end - start);
    feedLine(line, index, buffer.get());
    expected = expectedAfter(line, expected);

    const void* nul = std::memchr(buffer.get(), '\0', setup::kEntityTagBufferSize);
    if (nul == nullptr) fuzz::failCheck("the tag buffer lost its terminating NUL");
    const std::string captured(buffer.get());
    if (captured.size() >= setup::kEntityTagBufferSize - 1) {
      fuzz::failCheck("the tag is longer than 62 bytes", expected, captured);
    }
    fuzz::checkEqual("the tag buffer after a header line", expected, captured);
    start = end;
  }
  return 0;
}
