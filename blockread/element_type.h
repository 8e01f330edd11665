#pragma once

#include <cstddef>

namespace blockread {

/// One row of the "read" type table: the element size in bytes and the
/// host class code of the array that receives the elements.
struct ElementType {
  const char* name;
  size_t size;
  int classId;
};

/// The row for a type name (exact, case-sensitive). Any name not in the
/// table, "double" and "int8" included, reads raw bytes as "uint8".
const ElementType& elementTypeNamed(const char* name);

}  // namespace blockread
