/*
 * Renders an array as display text. formatArray writes the class name and shape, then either the
 * whole text through quoteText or up to maxValues numbers. appendElement reads each number from
 * storage at index times element size and prints it with std::to_chars.
 */
#include "host/array_format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace hyxhost {
namespace {

template <typename T>
void appendValue(std::string* out, const unsigned char* element) {
  T value;
  // memcpy reads the value out of the byte storage without dereferencing a typed pointer into it.
  std::memcpy(&value, element, sizeof value);
  char buffer[64];
  // 64 bytes exceed the longest output, e.g. 20 characters for INT64_MIN or 24 for a shortest-form
  // double, so to_chars has room.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, result.ptr);
}

void appendElement(std::string* out, int classId, const unsigned char* element) {
  switch (classId) {
    case HV_CLASS_DOUBLE: appendValue<double>(out, element); break;
    // to_chars treats int8_t and uint8_t as integers, so -128 prints as digits, not as a
    // character.
    case HV_CLASS_INT8: appendValue<int8_t>(out, element); break;
    case HV_CLASS_UINT8: appendValue<uint8_t>(out, element); break;
    case HV_CLASS_INT16: appendValue<int16_t>(out, element); break;
    case HV_CLASS_UINT16: appendValue<uint16_t>(out, element); break;
    case HV_CLASS_INT32: appendValue<int32_t>(out, element); break;
    case HV_CLASS_UINT32: appendValue<uint32_t>(out, element); break;
    case HV_CLASS_INT64: appendValue<int64_t>(out, element); break;
    case HV_CLASS_UINT64: appendValue<uint64_t>(out, element); break;
    // An unknown class appends nothing, leaving only the separating space.
    default: break;
  }
}

}  // namespace

std::string quoteText(const std::string& bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes and DEL become \x with two lowercase hex digits, e.g. 0x01 gives
        // \x01; bytes from 0x80 up pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string formatArray(const HvArray* array, size_t maxValues) {
  int classId = hvGetClassId(array);
  const char* name = hvClassName(classId);
  std::string out = name != nullptr ? name : "unknown";
  out += " " + std::to_string(hvGetM(array)) + "x" + std::to_string(hvGetN(array)) + ":";
  // Elements in storage order; e.g. a 2x3 array has 6.
  size_t count = hvGetM(array) * hvGetN(array);
  const auto* bytes = reinterpret_cast<const unsigned char*>(hvGetPr(array));
  if (classId == HV_CLASS_TEXT) {
    // Text is never cut short: all count bytes are quoted regardless of maxValues.
    return out + " " + quoteText(std::string(reinterpret_cast<const char*>(bytes), count));
  }
  size_t size = hvElementSize(classId);
  size_t shown = count < maxValues ? count : maxValues;
  for (size_t i = 0; i < shown; ++i) {
    out += ' ';
    appendElement(&out, classId, bytes + i * size);
  }
  // The marker appears only when values were hidden; e.g. 5 values with maxValues 3 print three
  // values, then " ...".
  if (shown < count) out += " ...";
  return out;
}

}  // namespace hyxhost
