/*
 * Runs the installer with console messages, adds a last error line when the result is nonzero, and
 * exits with that result.
 */
#include "setup/driver/message_sink.h"
#include "setup/driver/run_installer.h"

int main(int argc, char** argv) {
  int result = setup::runInstaller(argc, argv, setup::consoleMessageSink);
  if (result != 0) setup::consoleMessageSink("Installation failed.", true);
  return result;
}
