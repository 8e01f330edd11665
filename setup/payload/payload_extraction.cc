#include "setup/payload/payload_extraction.h"

#include "setup/driver/constants.h"
#include "setup/driver/executable_path.h"
#include "setup/driver/shell_command.h"
#include "setup/driver/shell_quote.h"

namespace setup {

int extractPayload(const std::string& destinationDir) {
  const std::string command = std::string(kUnzipProgram) + " -qq " +
                              shellQuote(executablePath()) + " -d " +
                              shellQuote(destinationDir);
  const int status = runShellCommand(command);
  // A missing archive, unzip's warnings and a missing unzip are all normal
  // ends here; the run notices later that no URL file came out.
  if ((status & 0x7f) != 0) return kPayloadExtractionFailed;
  return 0;
}

}  // namespace setup
