#pragma once

#include <string>

#include "setup/driver/message_sink.h"

namespace setup {

/// The first line of the URL file at `path` (up to, not including, the first
/// line feed; a carriage return stays). "" without a message when there is no
/// file; "" after "Failed to open install agent URL file" when it exists but
/// cannot be opened.
std::string readInstallAgentUrl(const std::string& path, MessageSink sink);

}  // namespace setup
