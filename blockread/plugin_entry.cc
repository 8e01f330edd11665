// The plug-in's two exports. Everything else in the shared object is local.

#include <cstring>

#include "blockread/block_file.h"
#include "blockread/element_type.h"
#include "blockread/plugin_arguments.h"
#include "host/hv.h"

namespace blockread {
namespace {

constexpr uint32_t kReleaseCode = 0x1187E;  // the release tag "Q1187e" read as hex digits
constexpr uint32_t kInterfaceVersion = 0x7300000;

// A command's result, or null. Commands given bad inputs return null and do
// nothing else.
using Command = HvArray* (*)(const PluginArguments& args);

HvArray* openCommand(const PluginArguments& args) {
  const char* path = args.text(1);
  if (path != nullptr) openFile(path);
  return nullptr;
}

HvArray* seekCommand(const PluginArguments& args) {
  int64_t offset = 0;
  if (hasOpenFile() && args.integer(1, &offset)) seekBy(offset);
  return nullptr;
}

HvArray* seekStartCommand(const PluginArguments& args) {
  int64_t offset = 0;
  if (hasOpenFile() && args.integer(1, &offset)) seekTo(offset);
  return nullptr;
}

HvArray* tellCommand(const PluginArguments&) { return tellPosition(); }

HvArray* readCommand(const PluginArguments& args) {
  if (!hasOpenFile()) return nullptr;
  const char* typeName = args.text(1);
  size_t count = 0;
  if (typeName == nullptr || !args.elementCount(2, &count)) return nullptr;
  return readBlock(elementTypeNamed(typeName), count);
}

HvArray* closeCommand(const PluginArguments&) {
  closeFile();
  return nullptr;
}

struct CommandEntry {
  const char* name;
  Command run;
  bool hasResult;
};

// Compared in this order, exactly and case-sensitively.
constexpr CommandEntry kCommands[] = {
    {"open", openCommand, false},  {"seek", seekCommand, false},
    {"seek_start", seekStartCommand, false}, {"tell", tellCommand, true},
    {"read", readCommand, true},   {"close", closeCommand, false},
};

}  // namespace
}  // namespace blockread

// A result goes to the first output slot whatever nlhs says: the host always
// provides that slot and owns what lands in it. Without any slot (plhs null)
// "tell" and "read" do nothing, as the result would have nowhere to go.
extern "C" void hyxFunction(int /*nlhs*/, HvArray* plhs[], int nrhs, const HvArray* prhs[]) {
  blockread::PluginArguments args{nrhs, prhs};
  const char* command = args.text(0);
  if (command == nullptr) return;
  for (const blockread::CommandEntry& entry : blockread::kCommands) {
    if (std::strcmp(entry.name, command) != 0) continue;
    if (entry.hasResult && plhs == nullptr) return;
    HvArray* result = entry.run(args);
    if (result != nullptr) plhs[0] = result;
    return;
  }
}

extern "C" void hyxfilerequiredapiversion(uint32_t* release, uint32_t* apiVersion) {
  if (release != nullptr) *release = blockread::kReleaseCode;
  if (apiVersion != nullptr) *apiVersion = blockread::kInterfaceVersion;
}
