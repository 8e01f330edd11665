#include "blockread/element_type.h"

#include <cstring>

#include "host/hv.h"

namespace blockread {
namespace {

// Compared in this order; the last row is the fallback.
constexpr ElementType kTypes[] = {
    {"uint8", 1, HV_CLASS_UINT8},   {"uint16", 2, HV_CLASS_UINT16},
    {"uint32", 4, HV_CLASS_UINT32}, {"uint64", 8, HV_CLASS_UINT64},
    {"int32", 4, HV_CLASS_INT32},   {"int64", 8, HV_CLASS_INT64},
};
constexpr ElementType kFallback = {"uint8", 1, HV_CLASS_UINT8};

}  // namespace

const ElementType& elementTypeNamed(const char* name) {
  for (const ElementType& type : kTypes)
    if (std::strcmp(type.name, name) == 0) return type;
  return kFallback;
}

}  // namespace blockread
