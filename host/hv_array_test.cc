/*
 * Tests the hv array functions through their C interface only. Each array is held in an ArrayPtr,
 * so it is destroyed even when an ASSERT leaves a test early. The tests check shapes and classes,
 * zero filling (including memory that was just freed after being written), 2 MiB alignment of
 * large storage, the inputs that creation refuses, how a first element becomes a double, and the
 * text strings that stay pending until hvReleaseCallStrings. Null arrays get neutral answers
 * instead of failing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "host/hv.h"

namespace {

struct ArrayDeleter {
  void operator()(HvArray* array) const { hvDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<HvArray, ArrayDeleter>;

// Reads the storage byte by byte through hvGetPr, whatever the class; `bytes` must not exceed the
// array's storage size.
bool allZero(const HvArray* array, size_t bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(hvGetPr(array));
  for (size_t i = 0; i < bytes; ++i)
    if (data[i] != 0) return false;
  return true;
}

TEST(HvArrayTest, CreatesZeroFilledArraysOfEveryNumericClass) {
  struct Case {
    int classId;
    size_t elementSize;
    const char* name;
  };
  const Case cases[] = {
      {HV_CLASS_DOUBLE, 8, "double"}, {HV_CLASS_INT8, 1, "int8"},
      {HV_CLASS_UINT8, 1, "uint8"},   {HV_CLASS_INT16, 2, "int16"},
      {HV_CLASS_UINT16, 2, "uint16"}, {HV_CLASS_INT32, 4, "int32"},
      {HV_CLASS_UINT32, 4, "uint32"}, {HV_CLASS_INT64, 8, "int64"},
      {HV_CLASS_UINT64, 8, "uint64"},
  };
  for (const Case& c : cases) {
    ArrayPtr array(hvCreateNumericMatrix_730(3, 5, c.classId, 0));
    ASSERT_NE(array, nullptr) << c.name;
    EXPECT_EQ(hvGetClassId(array.get()), c.classId) << c.name;
    EXPECT_EQ(hvGetM(array.get()), 3u) << c.name;
    EXPECT_EQ(hvGetN(array.get()), 5u) << c.name;
    EXPECT_EQ(hvElementSize(c.classId), c.elementSize) << c.name;
    EXPECT_STREQ(hvClassName(c.classId), c.name);
    // 3 x 5 = 15 elements, so for example int32 checks 60 bytes and double checks 120.
    EXPECT_TRUE(allZero(array.get(), 15 * c.elementSize)) << c.name;
  }
}

TEST(HvArrayTest, LargeArraysAreZeroFilledAndHugePageAligned) {
  // Sizes around the point where storage moves from the heap to mappings;
  // the first one reuses memory that was dirtied just before.
  const size_t sizes[] = {(size_t{2} << 20) - 1, size_t{2} << 20, (size_t{64} << 20) + 3};
  for (size_t bytes : sizes) {
    {
      ArrayPtr dirty(hvCreateNumericMatrix_730(1, bytes, HV_CLASS_UINT8, 0));
      ASSERT_NE(dirty, nullptr);
      std::memset(hvGetPr(dirty.get()), 0xAB, bytes);
    }
    ArrayPtr array(hvCreateNumericMatrix_730(1, bytes, HV_CLASS_UINT8, 0));
    ASSERT_NE(array, nullptr) << bytes;
    EXPECT_TRUE(allZero(array.get(), bytes)) << bytes;
    // Alignment is only required from 2 MiB up, so the address must be a multiple of 2097152; the
    // 2 MiB - 1 case is not checked.
    if (bytes >= (size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(hvGetPr(array.get())) % (size_t{2} << 20), 0u)
          << bytes;
    }
  }
}

TEST(HvArrayTest, EmptyArraysHaveStorage) {
  // A 1x0 array asks for 0 bytes but must still get non-null storage, because createArray treats
  // null storage as failure.
  ArrayPtr array(hvCreateNumericMatrix_730(1, 0, HV_CLASS_UINT16, 0));
  ASSERT_NE(array, nullptr);
  EXPECT_NE(hvGetPr(array.get()), nullptr);
  EXPECT_EQ(hvGetN(array.get()), 0u);
  // elementCount is 0, so hvGetScalar returns 0 without reading storage.
  EXPECT_EQ(hvGetScalar(array.get()), 0.0);
}

TEST(HvArrayTest, RefusesWhatCannotBeCreated) {
  const size_t maxSize = std::numeric_limits<size_t>::max();
  struct Case {
    const char* what;
    size_t rows, cols;
    int classId, complexity;
  };
  // The overflow cases fail in different steps: (max/2) x 3 overflows rows x cols, max/4 x 8 bytes
  // overflows only in the second multiplication, and (limit/8 + 1) x 8 fits in size_t but is
  // larger than HV_MAX_STORAGE_BYTES by at least one byte.
  const Case cases[] = {
      {"unknown class 0", 1, 1, 0, 0},
      {"unknown class 7", 1, 1, 7, 0},
      {"unknown class 16", 1, 1, 16, 0},
      {"negative class", 1, 1, -1, 0},
      {"text is not numeric", 1, 1, HV_CLASS_TEXT, 0},
      {"complex", 1, 1, HV_CLASS_DOUBLE, 1},
      {"rows x cols overflows", maxSize / 2, 3, HV_CLASS_UINT8, 0},
      {"bytes overflow", 1, maxSize / 4, HV_CLASS_UINT64, 0},
      {"beyond the limit", 1, HV_MAX_STORAGE_BYTES + 1, HV_CLASS_UINT8, 0},
      {"beyond the limit in elements", 1, HV_MAX_STORAGE_BYTES / 8 + 1, HV_CLASS_INT64, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hvCreateNumericMatrix_730(c.rows, c.cols, c.classId, c.complexity), nullptr)
        << c.what;
}

TEST(HvArrayTest, ScalarIsTheFirstElementOfAnyClass) {
  struct Case {
    int classId;
    int64_t stored;
    double expected;
  };
  // Each value is stored as int64 and only its low element-size bytes are copied, so 4000000000
  // fits the four bytes of uint32 and 1 << 62 reads back as 4611686018427387904.
  const Case cases[] = {
      {HV_CLASS_INT8, -5, -5},           {HV_CLASS_UINT8, 250, 250},
      {HV_CLASS_INT16, -300, -300},      {HV_CLASS_UINT16, 65535, 65535},
      {HV_CLASS_INT32, -70000, -70000},  {HV_CLASS_UINT32, 4000000000, 4e9},
      {HV_CLASS_INT64, -(int64_t{1} << 40), -1099511627776.0},
      {HV_CLASS_UINT64, int64_t{1} << 62, 4611686018427387904.0},
  };
  for (const Case& c : cases) {
    // Two elements, so the zero second element shows that only the first one is read.
    ArrayPtr array(hvCreateNumericMatrix_730(1, 2, c.classId, 0));
    ASSERT_NE(array, nullptr);
    // Little-endian: the low bytes of the value are the element.
    std::memcpy(hvGetPr(array.get()), &c.stored, hvElementSize(c.classId));
    EXPECT_EQ(hvGetScalar(array.get()), c.expected) << hvClassName(c.classId);
  }
  ArrayPtr number(hvCreateDoubleScalar(-2.5));
  EXPECT_EQ(hvGetScalar(number.get()), -2.5);
  ArrayPtr text(hvCreateText("A", 1));
  // Text elements are read as unsigned char, so "A" gives its byte value 65.
  EXPECT_EQ(hvGetScalar(text.get()), 65.0);
  EXPECT_EQ(hvGetScalar(nullptr), 0.0);
}

TEST(HvArrayTest, TextStringsAreCopiesHeldUntilReleased) {
  // Clears strings left by earlier tests so the pending counts below start at zero.
  hvReleaseCallStrings();
  // The embedded NUL stays because the length is passed explicitly, which makes hvGetN 4.
  const std::string bytes("ab\0c", 4);
  ArrayPtr text(hvCreateText(bytes.data(), bytes.size()));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(hvGetClassId(text.get()), HV_CLASS_TEXT);
  EXPECT_EQ(hvGetN(text.get()), 4u);

  char* first = hvArrayToString(text.get());
  ASSERT_NE(first, nullptr);
  // Five bytes are compared: the four text bytes and a terminating NUL that the registered copy
  // adds.
  EXPECT_EQ(std::string(first, 5), std::string("ab\0c\0", 5));
  char* second = hvArrayToString(text.get());
  // Each call registers a new copy, so two calls make two pending strings.
  EXPECT_NE(first, second);
  EXPECT_EQ(hvPendingCallStrings(), 2u);

  ArrayPtr empty(hvCreateText("", 0));
  char* emptyString = hvArrayToString(empty.get());
  ASSERT_NE(emptyString, nullptr);
  EXPECT_STREQ(emptyString, "");

  ArrayPtr number(hvCreateDoubleScalar(1));
  EXPECT_EQ(hvArrayToString(number.get()), nullptr);
  EXPECT_EQ(hvArrayToString(nullptr), nullptr);
  // Three strings are pending: two from `text` and one from `empty`; the double array and the null
  // argument return nullptr without registering anything.
  EXPECT_EQ(hvPendingCallStrings(), 3u);

  hvReleaseCallStrings();
  EXPECT_EQ(hvPendingCallStrings(), 0u);
}

TEST(HvArrayTest, NullArraysAnswerNothing) {
  EXPECT_EQ(hvGetPr(nullptr), nullptr);
  EXPECT_EQ(hvGetClassId(nullptr), 0);
  EXPECT_EQ(hvGetM(nullptr), 0u);
  EXPECT_EQ(hvGetN(nullptr), 0u);
  EXPECT_EQ(hvClassName(99), nullptr);
  // Must return without touching anything.
  hvDestroyArray(nullptr);
}

}  // namespace
