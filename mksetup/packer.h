#pragma once

#include "mksetup/pack_options.h"
#include "mksetup/status.h"

namespace mksetup {

/// Builds the installer described by `options` (whose image must be set):
/// the program image unchanged, followed directly by the payload archive.
/// Every input is checked and opened before anything is written; the output
/// appears, with mode 0755, only when it is complete, and a failure leaves
/// the output folder as it was.
Status packInstaller(const PackOptions& options);

}  // namespace mksetup
