#pragma once

#include <cstddef>
#include <string_view>

namespace hv {

/// The strings that hvArrayToString hands out during one plug-in call. The
/// library keeps them so that a plug-in never has to free them, and the host
/// drops them all after the call, so repeated calls do not grow memory.

/// A NUL-terminated copy of `bytes`, owned by the registry; null when memory
/// cannot be had.
char* registerCallString(std::string_view bytes);

/// Frees every registered string.
void releaseCallStrings();

/// Number of registered strings not yet released.
size_t pendingCallStrings();

}  // namespace hv
