#pragma once

#include <string>

namespace setup {

/// The code extractPayload returns when unzip was ended by a signal or no
/// shell could be started.
inline constexpr int kPayloadExtractionFailed = 201;

/// Unpacks the archive appended to the running executable into
/// `destinationDir` with the system unzip. Returns 0 whenever the command
/// ended normally, whatever its exit code, and kPayloadExtractionFailed
/// otherwise. Reports nothing.
int extractPayload(const std::string& destinationDir);

}  // namespace setup
