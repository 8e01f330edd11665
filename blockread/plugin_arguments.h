#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hv.h"

namespace blockread {

/// The inputs of one hyxFunction call. Every accessor refuses (null / false)
/// an input that is missing, null or of the wrong kind, so that a command
/// given bad inputs does nothing at all.
struct PluginArguments {
  int count;
  const HvArray** inputs;

  /// Input `index` as text; null when it is not a text array. The string
  /// belongs to the host library, which releases it after the call.
  const char* text(int index) const;

  /// Input `index` as a number truncated toward zero to a signed 64-bit
  /// value; false for a text, a non-finite number or one outside that range.
  bool integer(int index, int64_t* value) const;

  /// Input `index` as a non-negative element count (integer() that is not
  /// negative).
  bool elementCount(int index, size_t* value) const;

 private:
  const HvArray* at(int index) const;
};

}  // namespace blockread
