/*
 * Writes each message and a line feed to stderr or stdout, chosen by its error flag, then flushes.
 */
#include "setup/driver/message_sink.h"

#include <cstdio>

namespace setup {

void consoleMessageSink(const std::string& message, bool isError) {
  std::FILE* stream = isError ? stderr : stdout;
  std::fwrite(message.data(), 1, message.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace setup
