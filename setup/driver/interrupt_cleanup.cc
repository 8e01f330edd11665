#include "setup/driver/interrupt_cleanup.h"

namespace setup {

// Placeholder until the signal handlers land.
bool addInterruptCleanupPath(const std::string&) { return true; }
void removeInterruptCleanupPath(const std::string&) {}

}  // namespace setup
