// hyxhost: loads one plug-in and runs a script of calls against it.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/array_format.h"
#include "host/manifest_reader.h"
#include "host/plugin_loader.h"
#include "host/script_runner.h"

namespace {

// Printed on standard output with status 0 for --help, and on standard error with status 2 for a
// usage error.
constexpr const char* kUsage =
    "Usage: hyxhost [--full] PLUGIN [SCRIPT]\n"
    "       hyxhost --manifest PLUGIN\n"
    "       hyxhost --help\n"
    "\n"
    "Loads the plug-in PLUGIN (a shared object exporting hyxFunction and\n"
    "hyxfilerequiredapiversion, interface version 0x7300000) and runs the\n"
    "statements of SCRIPT, or of standard input when SCRIPT is absent, one per line:\n"
    "\n"
    "    [NAME =] FUNCTION(ARGUMENT, ...)[;]\n"
    "\n"
    "FUNCTION is the plug-in's file name without directory and suffix\n"
    "(blockread for blockread.hyxa64). An ARGUMENT is a text in double or single\n"
    "quotes (escapes \\\" \\' \\\\ \\n \\t \\r \\0), passed as a text array, or a\n"
    "number (123, -4.5, 1e9, inf, nan), passed as a 1x1 double array. Blank lines\n"
    "and lines starting with # or % are comments.\n"
    "\n"
    "An assigned result is printed as\n"
    "    NAME = CLASS ROWSxCOLS: VALUE VALUE ...\n"
    "for example \"x = uint16 1x3: 1 2 3\"; integers are exact, texts are quoted,\n"
    "and after 20 values the rest is shown as \"...\" (--full prints every value).\n"
    "When the plug-in returns nothing: \"NAME = (no result)\". A trailing \";\"\n"
    "or a statement without \"NAME =\" prints nothing.\n"
    "\n"
    "A line that cannot be parsed or run is reported on standard error as\n"
    "\"line N: REASON\" and the script goes on.\n"
    "\n"
    "--manifest prints the manifest of the versioning bundle embedded in PLUGIN.\n"
    "\n"
    "Exit status: 0 when every line ran; 1 when a line failed or no manifest\n"
    "was found; 2 for a usage error, an unreadable script or a plug-in that\n"
    "cannot be loaded or is refused.\n";

// Reads the whole file into memory and looks for the embedded manifest; both an unreadable file
// and a missing or damaged manifest give status 1.
int printManifest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "hyxhost: cannot read '" << path << "'\n";
    return 1;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string manifest;
  std::string problem = hyxhost::extractManifest(bytes.str(), &manifest);
  if (!problem.empty()) {
    std::cerr << "hyxhost: " << path << ": " << problem << '\n';
    return 1;
  }
  // The manifest is printed as extracted, with no newline added.
  std::cout << manifest << std::flush;
  return 0;
}

// An empty scriptPath means that the script is read from standard input.
int runPlugin(const std::string& pluginPath, const std::string& scriptPath, bool full) {
  hyxhost::Plugin plugin;
  std::string problem = hyxhost::loadPlugin(pluginPath, &plugin);
  if (!problem.empty()) {
    std::cerr << "hyxhost: " << problem << '\n';
    return 2;
  }
  // SIZE_MAX puts no limit on the number of printed values, which is what --full asks for.
  hyxhost::RunOptions options{full ? SIZE_MAX : hyxhost::kDefaultPrintedValues};
  size_t failures = 0;
  if (scriptPath.empty()) {
    failures = hyxhost::runScript(plugin, std::cin, std::cout, std::cerr, options);
  } else {
    std::ifstream script(scriptPath);
    if (!script) {
      std::cerr << "hyxhost: cannot open script '" << scriptPath << "'\n";
      return 2;
    }
    failures = hyxhost::runScript(plugin, script, std::cout, std::cerr, options);
  }
  // Failed lines do not stop the script; any number of them greater than zero gives status 1.
  return failures == 0 ? 0 : 1;
}

int usageError() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help counts only as the single argument.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // --manifest is recognised only with exactly one path after it; "hyxhost --manifest" alone
  // reaches the check below and is a usage error, because "--manifest" starts with "--".
  if (args.size() == 2 && args[0] == "--manifest") return printManifest(args[1]);
  bool full = !args.empty() && args[0] == "--full";
  // --full is accepted only in first position; "a --full" would take "--full" as the script path.
  if (full) args.erase(args.begin());
  // Rejects no plug-in, more than plug-in plus script, and a plug-in argument that looks like an
  // option, so "--bogus" gives status 2.
  if (args.empty() || args.size() > 2 || args[0].rfind("--", 0) == 0) return usageError();
  return runPlugin(args[0], args.size() == 2 ? args[1] : "", full);
}
