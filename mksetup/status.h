#pragma once

#include <string>
#include <utility>

namespace mksetup {

/// Success, or a failure with the complete message for the user. Every
/// failure of the packer travels upward as one of these; main prints it.
class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(); }
  static Status error(std::string message) { return Status(std::move(message)); }
  /// The message "<what>: <strerror(errno)>", for a failed system call.
  static Status fromErrno(const std::string& what);

  bool isOk() const { return failed_ == false; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace mksetup
