#include "setup/driver/shell_quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/process_runner.h"

namespace setup {
namespace {

// What a real sh delivers for one word: printf writes the argument back.
std::string echoedBySh(const std::string& word) {
  auto result = testsupport::runProcess({"sh", "-c", "printf %s " + word});
  EXPECT_EQ(result.exitCode, 0) << word;
  return result.out;
}

TEST(ShellQuoteTest, PlainWordsStayUnchanged) {
  for (const std::string text : {"/tmp/qzAb12Cd", "/home/user/.kestrel/app_installer_cache/Q1187e/korvex7/installagent",
                                 "a+b,c:d=e@f%g", "unzip", "-_./"}) {
    EXPECT_EQ(shellQuote(text), text) << text;
  }
}

TEST(ShellQuoteTest, OtherTextsAreSingleQuoted) {
  struct Case { std::string text, quoted; };
  const std::vector<Case> cases = {
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"'", "''\\'''"},
      {"~user", "'~user'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.text), c.quoted) << c.text;
}

TEST(ShellQuoteTest, ShReadsBackEveryByteAloneAndInsideWords) {
  // One sh per case is slow; join many words into one printf call instead,
  // each framed by a separator byte that is quoted along with the rest.
  std::string script = "printf '%s\\001' ";
  std::vector<std::string> texts;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string c(1, static_cast<char>(byte));
    texts.push_back(c);
    texts.push_back("a" + c + "b");
    texts.push_back(c + c + "'\"$`\\");
  }
  texts.push_back("");
  texts.push_back("$(touch /tmp/qz-shell-quote-injected)`id`;|&<>*?[]{}!#~ \t\n");
  std::string expected;
  for (const auto& text : texts) {
    script += shellQuote(text) + " ";
    expected += text + "\001";
  }
  auto result = testsupport::runProcess({"sh", "-c", script});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(echoedBySh(shellQuote("it's a 'test'")), "it's a 'test'");
}

}  // namespace
}  // namespace setup
