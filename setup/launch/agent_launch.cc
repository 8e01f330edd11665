#include "setup/launch/agent_launch.h"

#include <exception>

#include "setup/driver/constants.h"
#include "setup/driver/shell_command.h"
#include "setup/driver/shell_quote.h"

namespace setup {
namespace {

// Inside double quotes the shell still gives these four a meaning; a
// backslash in front of each makes it literal. Every other byte stays as is.
void appendDoubleQuoted(std::string& text, const char* argument) {
  text += '"';
  for (const char* c = argument; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\' || *c == '$' || *c == '`') text += '\\';
    text += *c;
  }
  text += '"';
}

}  // namespace

std::string forwardedArgumentText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    appendDoubleQuoted(text, argv[i]);
    text += ' ';
  }
  return text;
}

std::string agentCommandLine(const std::string& startScript, const std::string& payloadDir,
                             int argc, char** argv) {
  std::string command = "sh " + shellQuote(startScript) + " " + std::string(kBundleOption) +
                        " " + shellQuote(payloadDir + "/" + std::string(kBundleFileName));
  if (argc > 1) command += " " + forwardedArgumentText(argc, argv);
  return command;
}

bool launchInstallAgent(const std::string& startScript, const std::string& payloadDir,
                        int argc, char** argv, MessageSink sink) {
  int status = -1;
  // Running out of memory while the command line is assembled or handed to
  // the shell ends the launch like any other failure to start the agent.
  try {
    status = runShellCommand(agentCommandLine(startScript, payloadDir, argc, argv));
  } catch (const std::exception&) {
    sink("Failed to start the install agent", true);
    return false;
  }
  return status == 0;
}

}  // namespace setup
