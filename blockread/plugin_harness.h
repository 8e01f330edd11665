#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/hv.h"

namespace blockread_test {

struct ArrayDeleter {
  void operator()(HvArray* array) const { hvDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<HvArray, ArrayDeleter>;

/// An input of a call: a text, a number, or a null slot in the input list.
using Input = std::variant<std::string, double, std::nullptr_t>;

/// Path of the built plug-in.
std::string pluginPath();

/// The built plug-in, loaded with dlopen once per test program (its open
/// file is process-wide, like in the host).
class PluginHarness {
 public:
  /// Loads the plug-in (once) and closes any file a previous test left open.
  PluginHarness();

  bool loaded() const { return entry_ != nullptr; }

  /// Calls hyxFunction the way the host does: inputs made from `inputs`, one
  /// output slot, texts released afterwards. Returns the stored result.
  ArrayPtr call(const std::vector<Input>& inputs, int nlhs = 1) const;

  /// call() rendered as the host prints it ("uint64 1x1: 6"), or
  /// "(no result)".
  std::string show(const std::vector<Input>& inputs) const;

  HyxFunction entry() const { return entry_; }

 private:
  HyxFunction entry_ = nullptr;
};

}  // namespace blockread_test
