#pragma once

#include "setup/driver/message_sink.h"

namespace setup {

/// Runs one installation: work directory, payload, URL, agent, launch,
/// removal. Returns 0 when the install agent ran and succeeded, -1 otherwise;
/// every failure has been reported through `sink` by the part that met it.
int runInstaller(int argc, char** argv, MessageSink sink);

}  // namespace setup
