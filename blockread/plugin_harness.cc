/*
 * Loads the built plug-in once per process and calls its versioned entry point the way the host
 * does. Each call builds host arrays from the inputs, keeps them alive for the call, passes one
 * output slot, releases the call's texts and returns the result under an owning pointer.
 * Construction also sends "close", since the plug-in's open file outlives each harness.
 */
#include "blockread/plugin_harness.h"

#include <dlfcn.h>

#include "host/array_format.h"
#include "testsupport/file_utils.h"

namespace blockread_test {
namespace {

HyxFunction loadEntry() {
  void* handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  // dlvsym returns null when "hyxFunction" is not exported under version "HYX", and loaded() then
  // reports false.
  return reinterpret_cast<HyxFunction>(dlvsym(handle, "hyxFunction", "HYX"));
}

ArrayPtr makeInput(const Input& input) {
  if (const auto* text = std::get_if<std::string>(&input))
    return ArrayPtr(hvCreateText(text->data(), text->size()));
  if (const auto* number = std::get_if<double>(&input))
    return ArrayPtr(hvCreateDoubleScalar(*number));
  // A null Input becomes a null slot in the argument list rather than an empty array.
  return nullptr;
}

}  // namespace

std::string pluginPath() { return testsupport::binaryDir() + "/lib/blockread.hyxa64"; }

PluginHarness::PluginHarness() {
  // A function-local static, so the load runs once, however many harnesses the tests construct.
  static const HyxFunction loadedEntry = loadEntry();
  entry_ = loadedEntry;
  if (entry_ != nullptr) call({"close"});
}

ArrayPtr PluginHarness::call(const std::vector<Input>& inputs, int nlhs) const {
  std::vector<ArrayPtr> owned;
  std::vector<const HvArray*> prhs;
  for (const Input& input : inputs) {
    owned.push_back(makeInput(input));
    prhs.push_back(owned.back().get());
  }
  HvArray* plhs[1] = {nullptr};
  entry_(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
  hvReleaseCallStrings();
  return ArrayPtr(plhs[0]);
}

std::string PluginHarness::show(const std::vector<Input>& inputs) const {
  ArrayPtr result = call(inputs);
  return result ? hyxhost::formatArray(result.get(), SIZE_MAX) : "(no result)";
}

}  // namespace blockread_test
