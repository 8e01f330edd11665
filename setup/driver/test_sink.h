#pragma once

// Test-only: a MessageSink that keeps every message for the test to inspect.

#include <string>
#include <vector>

namespace setup::testhelp {

struct SentMessage {
  std::string text;
  bool isError;
};

inline std::vector<SentMessage>& sentMessages() {
  static std::vector<SentMessage> messages;
  return messages;
}

/// A plain function, so it can be passed wherever a MessageSink is taken.
inline void capturingSink(const std::string& message, bool isError) {
  sentMessages().push_back({message, isError});
}

/// The texts sent since the last clear, in order.
inline std::vector<std::string> sentTexts() {
  std::vector<std::string> texts;
  for (const auto& message : sentMessages()) texts.push_back(message.text);
  return texts;
}

/// True when every message sent so far was flagged as an error.
inline bool allSentAsErrors() {
  for (const auto& message : sentMessages())
    if (!message.isError) return false;
  return true;
}

/// Empties the record when made, so each test starts from nothing.
class CapturedMessages {
 public:
  CapturedMessages() { sentMessages().clear(); }
  ~CapturedMessages() { sentMessages().clear(); }
  CapturedMessages(const CapturedMessages&) = delete;
  CapturedMessages& operator=(const CapturedMessages&) = delete;

  std::vector<std::string> texts() const { return sentTexts(); }
};

}  // namespace setup::testhelp
