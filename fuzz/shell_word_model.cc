/*
 * Splits a fragment into words in one pass. run dispatches on each character to handlers for
 * blanks, quotes and backslashes, which advance pos_ themselves and append to the current word.
 * Any character outside the plain set fails the whole fragment. inWord_ marks a word as started
 * even while it is empty, so '' yields one empty word.
 */
#include "fuzz/shell_word_model.h"

namespace fuzz {
namespace {

// Characters that mean nothing to sh in any position of an argument word.
bool isPlainCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/': case '.': case '_': case '-': case '+':
    case ',': case ':': case '=': case '@': case '%':
      return true;
    default:
      return false;
  }
}

// Inside double quotes a backslash escapes only these; before anything else
// it stands for itself.
bool isEscapableInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

class WordSplitter {
 public:
  explicit WordSplitter(std::string_view fragment) : text_(fragment) {}

  std::optional<std::vector<std::string>> run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      bool ok = true;
      if (c == ' ' || c == '\t') {
        // Runs of blanks add nothing extra, because endWord pushes only a started word.
        endWord();
        ++pos_;
      } else if (c == '\'') {
        ok = singleQuoted();
      } else if (c == '"') {
        ok = doubleQuoted();
      } else if (c == '\\') {
        ok = backslashed();
      } else if (isPlainCharacter(static_cast<unsigned char>(c))) {
        appendToWord(c);
        ++pos_;
      } else {
        // Unquoted newlines, metacharacters and bytes above 0x7e all end up here and refuse the
        // fragment.
        ok = false;
      }
      if (!ok) return std::nullopt;
    }
    endWord();
    return words_;
  }

 private:
  void appendToWord(char c) {
    inWord_ = true;
    word_ += c;
  }

  void endWord() {
    if (inWord_) words_.push_back(word_);
    word_.clear();
    inWord_ = false;
  }

  bool singleQuoted() {
    // Every byte up to the next single quote is taken literally, with no escapes; an unmatched
    // quote fails.
    const size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return false;
    inWord_ = true;
    word_.append(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return true;
  }

  bool doubleQuoted() {
    inWord_ = true;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // An unescaped $ or backquote could expand, so it is refused rather than modelled.
      if (c == '$' || c == '`') return false;
      // Any other backslash falls through and is kept, and the next byte follows on the next pass;
      // e.g. \a inside quotes yields both characters.
      if (c == '\\' && pos_ + 1 < text_.size() && isEscapableInDoubleQuotes(text_[pos_ + 1])) {
        // A backslash-newline pair is a line continuation and vanishes.
        if (text_[++pos_] != '\n') word_ += text_[pos_];
        continue;
      }
      word_ += c;
    }
    // Reaching the end without a closing quote fails.
    return false;
  }

  bool backslashed() {
    // A backslash as the last byte has nothing to escape and fails.
    if (pos_ + 1 >= text_.size()) return false;
    const char next = text_[pos_ + 1];
    // Outside quotes a backslash escapes any byte. A continuation neither adds a byte nor starts a
    // word.
    if (next != '\n') appendToWord(next);
    pos_ += 2;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string> words_;
  std::string word_;
  bool inWord_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> splitShellWords(std::string_view fragment) {
  return WordSplitter(fragment).run();
}

}  // namespace fuzz
