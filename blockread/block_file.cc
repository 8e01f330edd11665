#include "blockread/block_file.h"

#include <cstdio>
#include <cstring>

namespace blockread {
namespace {

// `fi`: empty when the plug-in is loaded. Nothing closes it at unload; the
// process end does.
FILE* fi = nullptr;

}  // namespace

void openFile(const char* path) {
  closeFile();
  fi = fopen64(path, "rb");
}

void closeFile() {
  if (fi == nullptr) return;
  fclose(fi);
  fi = nullptr;
}

bool hasOpenFile() { return fi != nullptr; }

void seekBy(int64_t offset) {
  if (fi != nullptr) fseeko64(fi, offset, SEEK_CUR);
}

void seekTo(int64_t offset) {
  if (fi != nullptr) fseeko64(fi, offset, SEEK_SET);
}

HvArray* tellPosition() {
  if (fi == nullptr) return nullptr;
  HvArray* array = hvCreateNumericMatrix_730(1, 1, HV_CLASS_UINT64, 0);
  if (array == nullptr) return nullptr;
  int64_t position = ftello64(fi);
  std::memcpy(hvGetPr(array), &position, sizeof position);
  return array;
}

HvArray* readBlock(const ElementType& type, size_t count) {
  if (fi == nullptr) return nullptr;
  HvArray* array = hvCreateNumericMatrix_730(1, count, type.classId, 0);
  if (array == nullptr) return nullptr;
  // One read straight into the array; a short count is not examined, the
  // elements past the end of the file keep their zero fill.
  [[maybe_unused]] size_t elementsRead = fread(hvGetPr(array), type.size, count, fi);
  return array;
}

}  // namespace blockread
