// forwardedArgumentText must hand every argument to the agent's sh as one
// word, byte for byte, in order. The input is split at NUL bytes into the
// arguments after the program name (an empty input means none; a trailing
// NUL adds an empty argument). Every input goes through the in-process word
// model; every Nth also through a real sh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/shell_probe.h"
#include "fuzz/shell_word_model.h"
#include "setup/launch/agent_launch.h"

namespace {

constexpr unsigned kShEvery = 16;

std::vector<std::string> argumentsOf(const std::string& input) {
  std::vector<std::string> arguments;
  if (input.empty()) return arguments;
  size_t start = 0;
  for (;;) {
    const size_t nul = input.find('\0', start);
    arguments.push_back(input.substr(start, nul - start));
    if (nul == std::string::npos) return arguments;
    start = nul + 1;
  }
}

// The documented text: each argument in double quotes, with `"`, `\`, `$`
// and backquote escaped, followed by one space.
std::string expectedText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) {
    text += '"';
    for (char c : argument) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') text += '\\';
      text += c;
    }
    text += "\" ";
  }
  return text;
}

// What the sh loop below prints: each argument as its byte count, ":", the
// bytes and ";", which tells apart argument vectors that plain joining would
// not.
std::string framed(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    out += std::to_string(argument.size()) + ":" + argument + ";";
  }
  return out;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& argument : arguments) out += argument + '\0';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = argumentsOf(input);

  // Each argument in an allocation of its own exact size, as the kernel lays
  // them out, so that a read past one is caught.
  std::vector<std::string> elements = {"setup"};
  elements.insert(elements.end(), arguments.begin(), arguments.end());
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> argv;
  for (const auto& element : elements) {
    storage.emplace_back(new char[element.size() + 1]);
    element.copy(storage.back().get(), element.size());
    storage.back()[element.size()] = '\0';
    argv.push_back(storage.back().get());
  }
  argv.push_back(nullptr);

  const std::string text =
      setup::forwardedArgumentText(static_cast<int>(argv.size() - 1), argv.data());
  fuzz::checkEqual("the documented argument text", expectedText(arguments), text);

  const auto words = fuzz::splitShellWords(text);
  if (!words) fuzz::failCheck("the text leaves the safe shell subset", input, text);
  fuzz::checkEqual("the words stand for the arguments", joined(arguments), joined(*words));

  if (fuzz::shouldConsultSh(kShEvery)) {
    const auto echoed = fuzz::runShCommand(
        "set -- " + text + "\nfor a do printf '%s:%s;' \"${#a}\" \"$a\"; done");
    if (!echoed) fuzz::failCheck("sh rejected the argument text", input, text);
    fuzz::checkEqual("sh delivers the arguments unchanged", framed(arguments), *echoed);
  }
  return 0;
}
