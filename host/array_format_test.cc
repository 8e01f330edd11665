/*
 * Pins formatArray's output by comparing whole strings. Each case builds a one-row array through
 * rowOf, which copies the listed values over zero-filled storage. The cases cover every numeric
 * class at its extremes, an empty row, a quoted text, truncation and a two-row shape. ArrayPtr
 * destroys each array through hvDestroyArray when it goes out of scope.
 */
#include "host/array_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace hyxhost {
namespace {

struct ArrayDeleter {
  void operator()(HvArray* array) const { hvDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<HvArray, ArrayDeleter>;

template <typename T>
ArrayPtr rowOf(int classId, std::initializer_list<T> values) {
  // The byte count uses sizeof(T), so T must match the element size of classId.
  ArrayPtr array(hvCreateNumericMatrix_730(1, values.size(), classId, 0));
  // An empty list skips memcpy, since its data pointer need not point at anything.
  if (values.size() != 0)
    std::memcpy(hvGetPr(array.get()), std::data(values), values.size() * sizeof(T));
  return array;
}

TEST(ArrayFormatTest, PrintsClassSizeAndExactValues) {
  struct Case {
    ArrayPtr array;
    const char* expected;
  };
  // -2147483647 - 1 spells the int32 minimum because the literal 2147483648 does not fit in int.
  Case cases[] = {
      {rowOf<uint16_t>(HV_CLASS_UINT16, {1, 2, 3}), "uint16 1x3: 1 2 3"},
      {rowOf<uint64_t>(HV_CLASS_UINT64, {UINT64_MAX, 0}), "uint64 1x2: 18446744073709551615 0"},
      {rowOf<int64_t>(HV_CLASS_INT64, {INT64_MIN, -1}), "int64 1x2: -9223372036854775808 -1"},
      {rowOf<int32_t>(HV_CLASS_INT32, {-2147483647 - 1}), "int32 1x1: -2147483648"},
      {rowOf<uint32_t>(HV_CLASS_UINT32, {4294967295u}), "uint32 1x1: 4294967295"},
      {rowOf<int16_t>(HV_CLASS_INT16, {-32768}), "int16 1x1: -32768"},
      {rowOf<int8_t>(HV_CLASS_INT8, {-128, 127}), "int8 1x2: -128 127"},
      {rowOf<uint8_t>(HV_CLASS_UINT8, {255}), "uint8 1x1: 255"},
      {rowOf<double>(HV_CLASS_DOUBLE, {0.1, -2.5, 1e300}), "double 1x3: 0.1 -2.5 1e+300"},
      {rowOf<uint8_t>(HV_CLASS_UINT8, {}), "uint8 1x0:"},
      {ArrayPtr(hvCreateText("say \"hi\"\n\x01", 10)), "char 1x10: \"say \\\"hi\\\"\\n\\x01\""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatArray(c.array.get(), 20), c.expected);
}

TEST(ArrayFormatTest, CutsLongArraysShort) {
  ArrayPtr array(hvCreateNumericMatrix_730(1, 5, HV_CLASS_UINT8, 0));
  // Zero-filled storage makes every value 0, so only the cut varies: 3 of 5 shown plus " ...",
  // while limits of 5 or SIZE_MAX show all five.
  EXPECT_EQ(formatArray(array.get(), 3), "uint8 1x5: 0 0 0 ...");
  EXPECT_EQ(formatArray(array.get(), 5), "uint8 1x5: 0 0 0 0 0");
  EXPECT_EQ(formatArray(array.get(), SIZE_MAX), "uint8 1x5: 0 0 0 0 0");
}

TEST(ArrayFormatTest, MatricesShowTheirShape) {
  ArrayPtr array(hvCreateNumericMatrix_730(2, 3, HV_CLASS_INT16, 0));
  // Six values print on one line; only the header shows the 2x3 shape.
  EXPECT_EQ(formatArray(array.get(), 20), "int16 2x3: 0 0 0 0 0 0");
}

}  // namespace
}  // namespace hyxhost
