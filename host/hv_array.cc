// The array functions of libhv: creation, queries and destruction.

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "host/array_storage.h"
#include "host/call_strings.h"
#include "host/hv.h"

// Storage holds rows x cols elements of hvElementSize(classId) bytes; classId, rows and cols are
// set only after that storage has been allocated.
struct HvArray {
  int classId = 0;
  size_t rows = 0;
  size_t cols = 0;
  hv::ArrayStorage storage;
};

namespace {

// Element storage size for rows x cols elements of `elementSize` bytes, or 0
// with ok false when it overflows or exceeds the limit.
bool storageBytes(size_t rows, size_t cols, size_t elementSize, size_t* bytes) {
  size_t elements = 0;
  // Example: rows = SIZE_MAX/2 and cols = 3 overflow here, while 1 x SIZE_MAX/4 elements of 8
  // bytes pass this step and overflow only in the next one.
  if (__builtin_mul_overflow(rows, cols, &elements)) return false;
  if (__builtin_mul_overflow(elements, elementSize, bytes)) return false;
  return *bytes <= HV_MAX_STORAGE_BYTES;
}

HvArray* createArray(size_t rows, size_t cols, int classId) {
  size_t elementSize = hvElementSize(classId);
  size_t bytes = 0;
  // An unknown class has element size 0 and is refused before anything is allocated.
  if (elementSize == 0 || !storageBytes(rows, cols, elementSize, &bytes)) return nullptr;
  auto* array = new (std::nothrow) HvArray;
  if (array == nullptr) return nullptr;
  // Zero bytes (an empty array) must still yield non-null data, because null is the only failure
  // signal checked below.
  array->storage = hv::allocateZeroedStorage(bytes);
  if (array->storage.data == nullptr) {
    // Only the struct is freed here, because its storage was never obtained.
    delete array;
    return nullptr;
  }
  array->classId = classId;
  array->rows = rows;
  array->cols = cols;
  return array;
}

// createArray has already checked this product for overflow.
size_t elementCount(const HvArray* a) { return a->rows * a->cols; }

template <typename T>
double firstAs(const HvArray* a) {
  T value;
  // memcpy reads the first element without any assumption about alignment; callers must make sure
  // there is at least one element.
  std::memcpy(&value, a->storage.data, sizeof value);
  return static_cast<double>(value);
}

}  // namespace

extern "C" {

char* hvArrayToString(const HvArray* a) {
  if (a == nullptr || a->classId != HV_CLASS_TEXT) return nullptr;
  // The view covers all rows x cols bytes, including any embedded NULs; the string stays pending
  // until hvReleaseCallStrings.
  return hv::registerCallString(
      std::string_view(static_cast<const char*>(a->storage.data), elementCount(a)));
}

double hvGetScalar(const HvArray* a) {
  if (a == nullptr || elementCount(a) == 0) return 0;
  switch (a->classId) {
    // Text bytes are read as unsigned, so "A" gives 65 and no byte value is negative.
    case HV_CLASS_TEXT: return firstAs<unsigned char>(a);
    case HV_CLASS_DOUBLE: return firstAs<double>(a);
    case HV_CLASS_INT8: return firstAs<int8_t>(a);
    case HV_CLASS_UINT8: return firstAs<uint8_t>(a);
    case HV_CLASS_INT16: return firstAs<int16_t>(a);
    case HV_CLASS_UINT16: return firstAs<uint16_t>(a);
    case HV_CLASS_INT32: return firstAs<int32_t>(a);
    case HV_CLASS_UINT32: return firstAs<uint32_t>(a);
    case HV_CLASS_INT64: return firstAs<int64_t>(a);
    case HV_CLASS_UINT64: return firstAs<uint64_t>(a);
    default: return 0;
  }
}

HvArray* hvCreateNumericMatrix_730(size_t rows, size_t cols, int classId, int complexity) {
  // Text arrays are made only through hvCreateText, and any nonzero complexity is refused, so (1,
  // 1, HV_CLASS_DOUBLE, 1) returns nullptr.
  if (classId == HV_CLASS_TEXT || complexity != 0) return nullptr;
  return createArray(rows, cols, classId);
}

double* hvGetPr(const HvArray* a) {
  // The storage comes back typed as double* for every class; callers cast it to the element type
  // they need.
  return a == nullptr ? nullptr : static_cast<double*>(a->storage.data);
}

HvArray* hvCreateText(const char* bytes, size_t length) {
  HvArray* array = createArray(1, length, HV_CLASS_TEXT);
  // The copy is skipped for length 0, so nothing is read from `bytes` for an empty text.
  if (array != nullptr && length != 0) std::memcpy(array->storage.data, bytes, length);
  return array;
}

HvArray* hvCreateDoubleScalar(double value) {
  HvArray* array = createArray(1, 1, HV_CLASS_DOUBLE);
  if (array != nullptr) std::memcpy(array->storage.data, &value, sizeof value);
  return array;
}

void hvDestroyArray(HvArray* a) {
  if (a == nullptr) return;
  // Storage is released before the struct that holds its descriptor is deleted.
  hv::releaseStorage(a->storage);
  delete a;
}

int hvGetClassId(const HvArray* a) { return a == nullptr ? 0 : a->classId; }
size_t hvGetM(const HvArray* a) { return a == nullptr ? 0 : a->rows; }
size_t hvGetN(const HvArray* a) { return a == nullptr ? 0 : a->cols; }

size_t hvElementSize(int classId) {
  switch (classId) {
    case HV_CLASS_TEXT:
    case HV_CLASS_INT8:
    case HV_CLASS_UINT8: return 1;
    case HV_CLASS_INT16:
    case HV_CLASS_UINT16: return 2;
    case HV_CLASS_INT32:
    case HV_CLASS_UINT32: return 4;
    case HV_CLASS_DOUBLE:
    case HV_CLASS_INT64:
    case HV_CLASS_UINT64: return 8;
    // A size of 0 marks the class as unknown, which createArray treats as a refusal.
    default: return 0;
  }
}

const char* hvClassName(int classId) {
  switch (classId) {
    case HV_CLASS_TEXT: return "char";
    case HV_CLASS_DOUBLE: return "double";
    case HV_CLASS_INT8: return "int8";
    case HV_CLASS_UINT8: return "uint8";
    case HV_CLASS_INT16: return "int16";
    case HV_CLASS_UINT16: return "uint16";
    case HV_CLASS_INT32: return "int32";
    case HV_CLASS_UINT32: return "uint32";
    case HV_CLASS_INT64: return "int64";
    case HV_CLASS_UINT64: return "uint64";
    default: return nullptr;
  }
}

// Frees every string registered by hvArrayToString; the script runner calls this after each
// plug-in call.
void hvReleaseCallStrings(void) { hv::releaseCallStrings(); }

size_t hvPendingCallStrings(void) { return hv::pendingCallStrings(); }

}  // extern "C"
