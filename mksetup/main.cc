/*
 * Entry point of mksetup. It parses the arguments, prints the usage text on --help, and when no
 * --image is given takes the first default image that exists beside this executable. It then hands
 * the options to packInstaller. The exit status is 2 for usage problems, 1 when packing fails and
 * 0 otherwise.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mksetup/pack_options.h"
#include "mksetup/packer.h"

namespace {

// Returning the status lets callers write return fail(...).
int fail(const std::string& message, int status) {
  std::fprintf(stderr, "mksetup: %s\n", message.c_str());
  return status;
}

std::string ownFolder() {
  char buffer[4096];
  // readlink does not add a terminator, and a result that fills the buffer may be cut short, so
  // both cases fall back to ".".
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return ".";
  const std::string path(buffer, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

// The first default image that exists, or an empty string.
std::string findDefaultImage(std::string* tried) {
  for (const std::string& candidate : mksetup::defaultImageCandidates(ownFolder())) {
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
    *tried += (tried->empty() ? "" : " or ") + candidate;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  mksetup::PackOptions options;
  // argv[0] is skipped; only the real arguments are parsed.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (mksetup::Status status = mksetup::parsePackOptions(arguments, &options); !status.isOk())
    return fail(status.message() + "\nTry 'mksetup --help' for more information.", 2);
  if (options.help) {
    std::fputs(mksetup::usageText().c_str(), stdout);
    return 0;
  }
  if (options.image.empty()) {
    std::string tried;
    options.image = findDefaultImage(&tried);
    if (options.image.empty()) return fail("no --image given and no setup image at " + tried, 2);
  }
  if (mksetup::Status status = mksetup::packInstaller(options); !status.isOk())
    return fail(status.message(), 1);
  return 0;
}
