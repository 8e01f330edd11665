// shellQuote must turn any byte string into exactly one shell word that sh
// reads back as the same bytes. Every input goes through the in-process word
// model; every Nth also through a real sh.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/shell_probe.h"
#include "fuzz/shell_word_model.h"
#include "setup/driver/shell_quote.h"

namespace {

// Starting sh costs about a millisecond; the model sees every input anyway.
constexpr unsigned kShEvery = 16;

bool isPlainWord(const std::string& text) {
  static constexpr std::string_view kPunctuation = "/._-+,:=@%";
  if (text.empty()) return false;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A shell word cannot hold a NUL byte; paths never do either.
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  const std::string quoted = setup::shellQuote(text);
  if (isPlainWord(text)) fuzz::checkEqual("a plain word stays unchanged", text, quoted);

  const auto words = fuzz::splitShellWords(quoted);
  if (!words) fuzz::failCheck("the result is not a safe shell word", text, quoted);
  if (words->size() != 1) fuzz::failCheck("the result is not exactly one word", text, quoted);
  fuzz::checkEqual("the word stands for the text", text, words->front());

  if (fuzz::shouldConsultSh(kShEvery)) {
    const auto echoed = fuzz::runShCommand("printf %s " + quoted);
    if (!echoed) fuzz::failCheck("sh rejected the quoted word", text, quoted);
    fuzz::checkEqual("sh reads the word back as the text", text, *echoed);
  }
  return 0;
}
