#pragma once

#include <cstddef>
#include <string>

#include "host/hv.h"

namespace hyxhost {

/// Values printed before a large array is cut short with " ...".
constexpr size_t kDefaultPrintedValues = 20;

/// "CLASS ROWSxCOLS:" followed by the values in storage order, each after one
/// space: integers exactly, doubles in their shortest round-trip form, a text
/// as one double-quoted string with \" \\ \n \t \r and \xHH escapes. At most
/// maxValues values are shown; more are replaced by " ...". Example:
/// "uint16 1x3: 1 2 3".
std::string formatArray(const HvArray* array, size_t maxValues);

/// A text in double quotes with the escapes above.
std::string quoteText(const std::string& bytes);

}  // namespace hyxhost
