#pragma once

#include <string>
#include <vector>

#include "mksetup/status.h"

namespace mksetup {

/// What one run of the packer is asked to do.
struct PackOptions {
  std::string image;   // the setup program image; empty: take the default
  std::string bundle;
  std::string url;
  std::string agent;   // optional install-agent archive
  std::vector<std::string> extraFiles;
  std::string output;
  bool help = false;
};

/// Reads the command line (without the program name). Refuses unknown
/// options, missing values, repeated single options, stray arguments and,
/// unless --help is given, missing required options. Both "--opt VALUE" and
/// "--opt=VALUE" are accepted.
Status parsePackOptions(const std::vector<std::string>& arguments, PackOptions* options);

/// The usage text printed by --help, ending with a line feed.
std::string usageText();

/// Where the setup image lies when --image is not given, relative to the
/// folder of the packer itself: next to it (a build tree) or in
/// ../libexec/qzbootstrap (an installed tree). Both candidates, in that order.
std::vector<std::string> defaultImageCandidates(const std::string& packerFolder);

}  // namespace mksetup
