// The block-read plug-in driven the way the host drives it, with hostile
// inputs: the input is a file content followed by a sequence of commands, each
// with inputs of every kind (texts with NUL bytes, numbers that are NaN,
// infinite, huge, negative or fractional, arrays of other classes or empty,
// null entries, missing or surplus inputs). The plug-in's sources and the
// host library are linked in, so sanitizers and coverage see both.
//
// Besides "no crash, no leak", a small model of the open file checks what the
// documented commands must do whenever their inputs are well formed: which
// calls yield a result, its class and shape, the position that "tell"
// reports and the bytes that "read" delivers. Where the reaction is the
// plug-in's own choice (malformed inputs, an unopenable or odd path) the model
// forgets what it knew and only checks the shape of what comes back.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_directory.h"
#include "host/hv.h"

namespace {

// Reads the fuzz input front to back; past its end every read yields zeros.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool atEnd() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string bytes(size_t count) {
    std::string out;
    while (out.size() < count && !atEnd()) out += static_cast<char>(byte());
    return out;
  }
  double rawDouble() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Scratch {
  std::string directory, fileA, fileB, missing;
};

const Scratch& scratch() {
  static const Scratch paths = [] {
    const std::string directory = fuzz::scratchDirectory();
    Scratch s{directory, directory + "/a.bin", directory + "/b.bin", directory + "/missing.bin"};
    std::string content;
    for (int i = 0; i < 300; ++i) content += static_cast<char>(i * 7 + 3);
    std::FILE* file = std::fopen(s.fileB.c_str(), "wb");
    if (file == nullptr) fuzz::failCheck("cannot write the second file");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return s;
  }();
  return paths;
}

std::string contentOf(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) content += static_cast<char>(c);
    std::fclose(file);
  }
  return content;
}

void writeFileA(const std::string& content) {
  // A new file each time: truncating one with data makes ext4 flush on close.
  unlink(scratch().fileA.c_str());
  std::FILE* file = std::fopen(scratch().fileA.c_str(), "wb");
  if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
      std::fclose(file) != 0) {
    fuzz::failCheck("cannot write the first file");
  }
}

struct ArrayDeleter {
  void operator()(HvArray* array) const { hvDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<HvArray, ArrayDeleter>;

// One input of a call as the model sees it.
struct Input {
  ArrayPtr array;            // null for a null entry
  bool isText = false;
  std::string text;          // as the plug-in sees it: up to the first NUL
  bool isPlainNumber = false;  // a 1x1 double
  double number = 0;
};

Input textInput(const std::string& bytes) {
  Input input;
  input.array.reset(hvCreateText(bytes.data(), bytes.size()));
  input.isText = true;
  input.text = bytes.substr(0, bytes.find('\0'));
  return input;
}

Input numberInput(double value) {
  Input input;
  input.array.reset(hvCreateDoubleScalar(value));
  input.isPlainNumber = true;
  input.number = value;
  return input;
}

// A numeric array of another class or shape: the plug-in may take its first
// element or refuse it; the model does not guess which.
Input otherArrayInput(ByteReader& in) {
  static const int kClasses[] = {HV_CLASS_DOUBLE, HV_CLASS_INT8,  HV_CLASS_UINT8,
                                 HV_CLASS_INT16,  HV_CLASS_UINT16, HV_CLASS_INT32,
                                 HV_CLASS_UINT32, HV_CLASS_INT64, HV_CLASS_UINT64};
  const int classId = kClasses[in.byte() % 9];
  const size_t cols = in.byte() % 4;
  const size_t rows = cols == 0 ? 1 : in.byte() % 3;
  Input input;
  input.array.reset(hvCreateNumericMatrix_730(rows, cols, classId, 0));
  if (input.array) {
    const std::string bytes = in.bytes(rows * cols * hvElementSize(classId));
    std::memcpy(hvGetPr(input.array.get()), bytes.data(), bytes.size());
  }
  return input;
}

double specialNumber(uint8_t pick) {
  static const double kNumbers[] = {
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      0.0, -0.0, 0.5, -0.5, 2.9, -2.9, 1.0, -1.0, 4.0, 10.0, -4.0, 255.0, 256.0, 65537.0,
      1e6, 1e9, 1e12, 1099511627776.0, 137438953472.0, 1e300, -1e300,
      9223372036854775808.0,    // 2^63: first value past int64
      9223372036854774784.0,    // largest double below 2^63
      -9223372036854775808.0,   // -2^63: in range
      -9223372036854777856.0,   // first double below -2^63
      18446744073709551616.0,   // 2^64
      4.9406564584124654e-324, std::numeric_limits<double>::max()};
  return kNumbers[pick % (sizeof kNumbers / sizeof kNumbers[0])];
}

double anyNumber(ByteReader& in) {
  const uint8_t kind = in.byte();
  switch (kind % 4) {
    case 0: return specialNumber(in.byte());
    case 1: return in.rawDouble();
    // Small counts and offsets, whole or with a fraction to truncate.
    case 2: return static_cast<double>(static_cast<int8_t>(in.byte()));
    default: return static_cast<double>(static_cast<int8_t>(in.byte())) + (kind & 4 ? 0.9 : -0.9);
  }
}

std::string typeName(ByteReader& in) {
  static const char* kNames[] = {"uint8", "uint16", "uint32", "uint64", "int32", "int64",
                                 "int8",  "int16",  "double", "single", "UINT8", "uint", ""};
  const uint8_t pick = in.byte();
  if (pick % 16 < 13) return kNames[pick % 16];
  if (pick % 16 == 13) return std::string(kNames[pick % 6]) + '\0' + "junk";
  return in.bytes(in.byte() % 12);
}

std::string pathText(ByteReader& in) {
  const Scratch& s = scratch();
  switch (in.byte() % 8) {
    case 0: case 1: case 2: return s.fileA;
    case 3: return s.fileB;
    case 4: return s.missing;
    case 5: return s.directory;
    case 6: return "";
    default: return s.directory + "/" + in.bytes(in.byte() % 12);
  }
}

Input anyInput(ByteReader& in) {
  switch (in.byte() % 8) {
    case 0: return textInput(typeName(in));
    case 1: return textInput(pathText(in));
    case 2: return textInput(in.bytes(in.byte() % 16));
    case 3: case 4: return numberInput(anyNumber(in));
    case 5: return otherArrayInput(in);
    case 6: {
      Input empty;
      empty.array.reset(hvCreateNumericMatrix_730(1, 0, HV_CLASS_DOUBLE, 0));
      return empty;
    }
    default: return Input{};  // a null entry
  }
}

// What the model knows about the plug-in's open file.
struct FileModel {
  enum Kind { kNone, kKnown, kOpaque } kind = kNone;
  std::string content;
  bool positionKnown = false;
  int64_t position = 0;

  void forgetPosition() { positionKnown = false; }
  void becomeOpaque() {
    kind = kOpaque;
    positionKnown = false;
  }
};

struct ReadType {
  size_t size;
  int classId;
};

ReadType readTypeNamed(const std::string& name) {
  static const struct { const char* name; ReadType type; } kTable[] = {
      {"uint8", {1, HV_CLASS_UINT8}},   {"uint16", {2, HV_CLASS_UINT16}},
      {"uint32", {4, HV_CLASS_UINT32}}, {"uint64", {8, HV_CLASS_UINT64}},
      {"int32", {4, HV_CLASS_INT32}},   {"int64", {8, HV_CLASS_INT64}}};
  for (const auto& row : kTable)
    if (name == row.name) return row.type;
  return {1, HV_CLASS_UINT8};
}

std::string shapeText(int classId, size_t cols) {
  return "class " + std::to_string(classId) + " 1x" + std::to_string(cols);
}

// Offsets the model follows exactly; beyond this, what the kernel allows
// depends on the file system.
constexpr double kModelledRange = 1099511627776.0;  // 2^40

bool isModelledNumber(const Input* input) {
  return input != nullptr && input->isPlainNumber && std::isfinite(input->number) &&
         std::fabs(input->number) < kModelledRange;
}

class Session {
 public:
  explicit Session(ByteReader& in) : in_(in) {}

  void run() {
    call(commandInputs("close"));
    model_ = FileModel{};
    for (int commands = 0; commands < 64 && !in_.atEnd(); ++commands) runOneCommand();
    call(commandInputs("close"));
  }

 private:
  std::vector<Input> commandInputs(const std::string& name) {
    std::vector<Input> inputs;
    inputs.push_back(textInput(name));
    return inputs;
  }

  std::vector<Input> inputsFor(uint8_t pick) {
    static const char* kNames[] = {"open", "seek", "seek_start", "tell", "read", "close"};
    static const char* kOddNames[] = {"Open", "", "seek ", "CLOSE", "readx", "tel"};
    std::vector<Input> inputs;
    switch (pick % 10) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        inputs = commandInputs(kNames[pick % 10]);
        break;
      case 6: inputs = commandInputs(std::string(kNames[in_.byte() % 6]) + '\0' + "tail"); break;
      case 7: inputs = commandInputs(kOddNames[in_.byte() % 6]); break;
      case 8: inputs = commandInputs(in_.bytes(in_.byte() % 12)); break;
      default: inputs.push_back(anyInput(in_)); break;
    }
    const std::string command = inputs[0].isText ? inputs[0].text : std::string();
    if (command == "open") inputs.push_back(textInput(pathText(in_)));
    if (command == "seek" || command == "seek_start") inputs.push_back(numberInput(anyNumber(in_)));
    if (command == "read") {
      inputs.push_back(textInput(typeName(in_)));
      inputs.push_back(numberInput(anyNumber(in_)));
    }
    mutate(inputs);
    return inputs;
  }

  // Most calls keep their well-formed inputs; the rest lose one, gain one or
  // have one replaced by anything at all, a null entry included.
  void mutate(std::vector<Input>& inputs) {
    const uint8_t pick = in_.byte();
    if (pick < 160) return;
    if (pick < 180 && !inputs.empty()) {
      inputs.pop_back();
    } else if (pick < 200) {
      inputs.push_back(anyInput(in_));
    } else if (!inputs.empty()) {
      inputs[in_.byte() % inputs.size()] = anyInput(in_);
    }
  }

  void runOneCommand() {
    std::vector<Input> inputs = inputsFor(in_.byte());
    const int nlhs = in_.byte() % 3;
    ArrayPtr result = call(inputs, nlhs);
    check(inputs, result.get());
  }

  ArrayPtr call(const std::vector<Input>& inputs, int nlhs = 1) {
    std::vector<const HvArray*> prhs;
    for (const auto& input : inputs) prhs.push_back(input.array.get());
    HvArray* plhs[3] = {nullptr, nullptr, nullptr};
    hyxFunction(nlhs, plhs, static_cast<int>(prhs.size()), prhs.empty() ? nullptr : prhs.data());
    hvReleaseCallStrings();
    if (plhs[1] != nullptr || plhs[2] != nullptr) {
      hvDestroyArray(plhs[1]);
      hvDestroyArray(plhs[2]);
      fuzz::failCheck("a result landed beyond the first output slot");
    }
    return ArrayPtr(plhs[0]);
  }

  static const Input* inputAt(const std::vector<Input>& inputs, size_t index) {
    return index < inputs.size() && inputs[index].array ? &inputs[index] : nullptr;
  }

  void check(const std::vector<Input>& inputs, const HvArray* result) {
    const Input* first = inputAt(inputs, 0);
    const std::string command = first != nullptr && first->isText ? first->text : "";
    if (result != nullptr && command != "tell" && command != "read") {
      fuzz::failCheck("only tell and read yield a result", "", command);
    }
    if (result != nullptr && hvGetM(result) != 1) fuzz::failCheck("a result has one row");
    if (command == "open") return checkOpen(inputAt(inputs, 1));
    if (command == "close") return void(model_ = FileModel{});
    if (command == "seek" || command == "seek_start") {
      return checkSeek(inputAt(inputs, 1), command == "seek");
    }
    if (command == "tell") return checkTell(result);
    if (command == "read") return checkRead(inputAt(inputs, 1), inputAt(inputs, 2), result);
  }

  void checkOpen(const Input* path) {
    if (path == nullptr || !path->isText) return model_.becomeOpaque();
    model_ = FileModel{};
    const Scratch& s = scratch();
    if (path->text == s.fileA || path->text == s.fileB) {
      model_.kind = FileModel::kKnown;
      model_.content = contentOf(path->text);
      model_.positionKnown = true;
      model_.position = 0;
    } else if (std::FILE* probe = std::fopen(path->text.c_str(), "rb")) {
      std::fclose(probe);
      model_.becomeOpaque();  // a directory or some other openable path
    }
  }

  void checkSeek(const Input* offset, bool relative) {
    if (model_.kind != FileModel::kKnown || !model_.positionKnown) return;
    if (!isModelledNumber(offset)) return model_.forgetPosition();
    const int64_t delta = static_cast<int64_t>(std::trunc(offset->number));
    const int64_t target = relative ? model_.position + delta : delta;
    // A position before the start is refused and the old one stays; far
    // beyond the end the file system decides.
    if (target > static_cast<int64_t>(kModelledRange)) return model_.forgetPosition();
    if (target >= 0) model_.position = target;
  }

  void checkTell(const HvArray* result) {
    if (model_.kind == FileModel::kNone) {
      if (result != nullptr) fuzz::failCheck("tell without an open file yields nothing");
      return;
    }
    if (model_.kind == FileModel::kOpaque) return;
    if (result == nullptr) fuzz::failCheck("tell on an open file yields a result");
    if (hvGetClassId(result) != HV_CLASS_UINT64 || hvGetN(result) != 1) {
      fuzz::failCheck("tell yields a 1-by-1 uint64");
    }
    int64_t reported = 0;
    std::memcpy(&reported, hvGetPr(result), sizeof reported);
    if (model_.positionKnown && reported != model_.position) {
      fuzz::failCheck("tell reports the position", std::to_string(model_.position),
                      std::to_string(reported));
    }
    model_.positionKnown = reported >= 0;
    model_.position = reported;
  }

  void checkRead(const Input* type, const Input* count, const HvArray* result) {
    if (model_.kind == FileModel::kNone) {
      if (result != nullptr) fuzz::failCheck("read without an open file yields nothing");
      return;
    }
    const bool wellFormed = type != nullptr && type->isText && isModelledNumber(count) &&
                            std::trunc(count->number) >= 0;
    if (!wellFormed || model_.kind == FileModel::kOpaque) {
      model_.forgetPosition();
      return;
    }
    const ReadType rt = readTypeNamed(type->text);
    const size_t elements = static_cast<size_t>(std::trunc(count->number));
    const uint64_t bytes = static_cast<uint64_t>(elements) * rt.size;
    if (result == nullptr) {
      // Only an array the host cannot create excuses a missing result.
      if (bytes <= (1u << 20)) fuzz::failCheck("read of a small block yields a result");
      return;
    }
    if (hvGetClassId(result) != rt.classId || hvGetN(result) != elements) {
      fuzz::failCheck("read yields a 1-by-count array of the type's class",
                      shapeText(rt.classId, elements),
                      shapeText(hvGetClassId(result), hvGetN(result)));
    }
    if (!model_.positionKnown) return;
    checkBlock(result, bytes);
  }

  void checkBlock(const HvArray* result, uint64_t bytes) {
    const auto size = static_cast<int64_t>(model_.content.size());
    const int64_t start = model_.position;
    const int64_t available = start < size ? size - start : 0;
    const int64_t copied =
        static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(available), bytes));
    const char* storage = reinterpret_cast<const char*>(hvGetPr(result));
    if (copied > 0) {
      fuzz::checkEqual("read delivers the file's bytes", model_.content.substr(start, copied),
                       std::string(storage, static_cast<size_t>(copied)));
    }
    // Past the end of the file the elements keep their zero fill; a few
    // bytes of it are enough to see a stray write.
    const uint64_t checkedTail = std::min<uint64_t>(bytes - copied, 64);
    for (uint64_t i = 0; i < checkedTail; ++i) {
      if (storage[copied + i] != 0) fuzz::failCheck("elements past the end of the file stay zero");
    }
    model_.position = start + copied;
  }

  ByteReader& in_;
  FileModel model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  writeFileA(in.bytes(in.byte()));
  Session(in).run();
  if (hvPendingCallStrings() != 0) fuzz::failCheck("the texts of a call are released");
  return 0;
}
