/*
 * Turns the packer's argument list into a PackOptions. parsePackOptions reads the arguments once
 * and splits each into an option and a value. takeOption then fills the matching field and sets
 * that option's flag in a Seen record. Only after the whole list is read does checkRequired use
 * those flags to demand --bundle, --url and --output. usageText and defaultImageCandidates are
 * read-only helpers: one supplies the help output, the other the places to look for the setup
 * image when --image is absent.
 */
#include "mksetup/pack_options.h"

namespace mksetup {
namespace {

// Stores a value for a single-valued option; a second occurrence is an error.
Status setOnce(const std::string& option, const std::string& value, std::string* field,
               bool* seen) {
  if (*seen) return Status::error("option " + option + " given more than once");
  *seen = true;
  *field = value;
  return Status::ok();
}

// One flag per single-valued option, shared by takeOption and checkRequired during one parse;
// --add has no flag because it may repeat.
struct Seen {
  bool image = false, bundle = false, url = false, agent = false, output = false;
};

// Precondition: takesValue(option) holds, so any option that is not one of the five named here is
// --add, and its value is appended to extraFiles.
Status takeOption(const std::string& option, const std::string& value, PackOptions* options,
                  Seen* seen) {
  // Only --url may be empty; an empty --url still sets its flag, so checkRequired accepts it.
  if (value.empty() && option != "--url")
    return Status::error("option " + option + " needs a non-empty value");
  if (option == "--image") return setOnce(option, value, &options->image, &seen->image);
  if (option == "--bundle") return setOnce(option, value, &options->bundle, &seen->bundle);
  if (option == "--url") return setOnce(option, value, &options->url, &seen->url);
  if (option == "--agent") return setOnce(option, value, &options->agent, &seen->agent);
  if (option == "--output") return setOnce(option, value, &options->output, &seen->output);
  options->extraFiles.push_back(value);  // --add
  return Status::ok();
}

bool takesValue(const std::string& option) {
  return option == "--image" || option == "--bundle" || option == "--url" ||
         option == "--agent" || option == "--output" || option == "--add";
}

// --image and --agent are optional, so only three flags are checked. The fixed order decides which
// message a command line missing several of them gets.
Status checkRequired(const PackOptions& options, const Seen& seen) {
  if (!seen.bundle) return Status::error("missing option --bundle");
  if (!seen.url) return Status::error("missing option --url");
  if (!seen.output) return Status::error("missing option --output");
  // The reader takes the URL up to the first line feed and keeps a carriage
  // return as part of it, so either would silently change the address.
  if (options.url.find_first_of("\r\n") != std::string::npos)
    return Status::error("the --url value contains a line break");
  return Status::ok();
}

}  // namespace

// Fields of *options that no argument names keep the values they had on entry.
Status parsePackOptions(const std::vector<std::string>& arguments, PackOptions* options) {
  Seen seen;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // --help does not stop the loop, so later arguments are still parsed and their errors are
    // still returned.
    if (argument == "--help" || argument == "-h") {
      options->help = true;
      continue;
    }
    const auto equals = argument.find('=');
    const std::string option = argument.substr(0, equals);
    if (!takesValue(option)) {
      // Anything starting with '-' that is not a value option, "--help=x" included, is reported as
      // unknown; any other word is a stray argument.
      if (argument.rfind("-", 0) == 0) return Status::error("unknown option " + argument);
      return Status::error("unexpected argument '" + argument + "'");
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return Status::error("option " + option + " needs a value");
    }
    if (Status status = takeOption(option, value, options, &seen); !status.isOk()) return status;
  }
  // With --help the required options are not demanded, so "--help" alone succeeds.
  if (options->help) return Status::ok();
  return checkRequired(*options, seen);
}

std::string usageText() {
  return "Usage: mksetup [--image IMAGE] --bundle BUNDLE.zip --url URL [--agent AGENT.zip]\n"
         "               [--add FILE]... --output OUT\n"
         "\n"
         "Builds a self-extracting installer OUT: a copy of the setup program IMAGE\n"
         "with a ZIP payload appended that holds:\n"
         "  bundle.zip           the application bundle BUNDLE.zip\n"
         "  installAgentURL.txt  URL, the download address of the install agent\n"
         "  InstallAgent.zip     the install agent AGENT.zip, if given; an agent whose\n"
         "                       file name is InstallAgent_*.zip keeps that name\n"
         "  FILE                 each --add FILE, under its base name\n"
         "\n"
         "Options:\n"
         "  --image IMAGE   the setup program image (an x86-64 ELF executable that\n"
         "                  ends at its section header table). Default: the file\n"
         "                  'setup' next to mksetup (build tree), otherwise\n"
         "                  ../libexec/qzbootstrap/setup relative to mksetup's folder\n"
         "                  (installed tree)\n"
         "  --bundle FILE   the application bundle (required)\n"
         "  --url URL       the install agent's download address (required)\n"
         "  --agent FILE    an install-agent archive to carry in the payload\n"
         "  --add FILE      an extra payload file (repeatable)\n"
         "  --output OUT    the installer to write, mode 0755 (required); it appears\n"
         "                  only when complete\n"
         "  --help          print this text and exit\n";
}

// The build-tree location beside the packer comes first, then the installed-tree location.
std::vector<std::string> defaultImageCandidates(const std::string& packerFolder) {
  return {packerFolder + "/setup", packerFolder + "/../libexec/qzbootstrap/setup"};
}

}  // namespace mksetup
