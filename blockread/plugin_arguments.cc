#include "blockread/plugin_arguments.h"

#include <cmath>

namespace blockread {
namespace {

// 2^63: the first double past the signed 64-bit range. -2^63 is in range.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

const HvArray* PluginArguments::at(int index) const {
  if (inputs == nullptr || index < 0 || index >= count) return nullptr;
  return inputs[index];
}

const char* PluginArguments::text(int index) const {
  const HvArray* input = at(index);
  return input == nullptr ? nullptr : hvArrayToString(input);
}

bool PluginArguments::integer(int index, int64_t* value) const {
  const HvArray* input = at(index);
  // A text would otherwise be taken as the number of its first byte.
  if (input == nullptr || hvArrayToString(input) != nullptr) return false;
  double number = std::trunc(hvGetScalar(input));
  if (!std::isfinite(number) || number < -kTwoTo63 || number >= kTwoTo63) return false;
  *value = static_cast<int64_t>(number);
  return true;
}

bool PluginArguments::elementCount(int index, size_t* value) const {
  int64_t number = 0;
  if (!integer(index, &number) || number < 0) return false;
  *value = static_cast<size_t>(number);
  return true;
}

}  // namespace blockread
