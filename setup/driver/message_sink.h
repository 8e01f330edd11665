#pragma once

#include <string>

namespace setup {

/// Receives one complete message (no trailing line feed) and whether it
/// reports an error. Every part of the installer reports through one of these.
using MessageSink = void (*)(const std::string& message, bool isError);

/// Writes error messages to standard error and others to standard output,
/// each followed by a line feed and a flush.
void consoleMessageSink(const std::string& message, bool isError);

}  // namespace setup
