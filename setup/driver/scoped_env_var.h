#pragma once

// Test-only: sets or unsets one environment variable for the life of the
// object and restores the earlier state (value, or absence) afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace setup::testhelp {

class ScopedEnvVar {
 public:
  /// Sets `name` to `value`, or unsets it when `value` is empty (nullopt).
  ScopedEnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    apply(value);
  }
  ~ScopedEnvVar() { apply(previous_); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace setup::testhelp
