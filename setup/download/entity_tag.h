#pragma once

#include <cstddef>
#include <string>

namespace setup {

/// Size of the buffer the header pass captures the entity-tag line into.
inline constexpr std::size_t kEntityTagBufferSize = 64;

/// libcurl header callback. Copies a header line that starts with "ETag: "
/// (any letter case) into `buffer` without its last byte when it is at most 63
/// bytes long; a longer one leaves the buffer alone and writes "Internal Error:
/// HTTP header data longer than expected" to standard error. Always returns
/// size * count.
std::size_t captureEntityTag(char* data, std::size_t size, std::size_t count, void* buffer);

/// cacheRoot + "/" + ".validatestring".
std::string validatorPath(const std::string& cacheRoot);

/// True when the first line of the validator file equals `tag` byte for byte;
/// false for an empty tag or a missing or unreadable file.
bool isValidatorCurrent(const std::string& cacheRoot, const std::string& tag);

/// Writes `tag` as the whole validator file; an empty tag leaves it alone.
/// Failures are not reported.
void storeValidator(const std::string& cacheRoot, const std::string& tag);

}  // namespace setup
