#include "fuzz/shell_word_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fuzz {
namespace {

// The model is the oracle of two fuzz targets: a word it misreads would hide
// a quoting fault, so its reading is pinned here against what sh does.
TEST(ShellWordModelTest, ReadsQuotedAndEscapedWords) {
  struct Case { std::string fragment; std::vector<std::string> words; };
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t ", {}},
      {"/tmp/qzAb12Cd", {"/tmp/qzAb12Cd"}},
      {"a b\tc", {"a", "b", "c"}},
      {"''", {""}},
      {"'' \"\"", {"", ""}},
      {"'a b'", {"a b"}},
      {"'it'\\''s'", {"it's"}},
      {"'$x `y` \\ \"'", {"$x `y` \\ \""}},
      {"\"a \\\" \\$ \\` \\\\ b\" ", {"a \" $ ` \\ b"}},
      {"\"\\a\\'\"", {"\\a\\'"}},         // other backslashes stay in double quotes
      {"\"x\\\ny\"", {"xy"}},             // backslash-newline continues the line
      {"\"line\nfeed\"", {"line\nfeed"}},
      {"a\\ b", {"a b"}},
      {"\"a\"'b'c", {"abc"}},
      {"'\x01\xff'", {"\x01\xff"}},
  };
  for (const auto& c : cases) {
    const auto words = splitShellWords(c.fragment);
    ASSERT_TRUE(words.has_value()) << c.fragment;
    EXPECT_EQ(*words, c.words) << c.fragment;
  }
}

TEST(ShellWordModelTest, RefusesWhatCouldExpandOrSplit) {
  for (const std::string fragment :
       {"$HOME", "a;b", "a|b", "a&b", "a>b", "(a)", "*", "a?", "[a]", "~user", "#c", "a\nb",
        "'open", "\"open", "\"$x\"", "\"`id`\"", "\"a\\\"", "trailing\\", "\xff", "\"a\"\x01"}) {
    EXPECT_FALSE(splitShellWords(fragment).has_value()) << fragment;
  }
}

}  // namespace
}  // namespace fuzz
