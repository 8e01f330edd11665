// blockread_bench FILE [benchmark flags]: block reads of FILE (at least
// 1 GiB, best already in the page cache) through the blockread plug-in, as
// the host calls it, next to plain stdio reads of the same bytes.
//
// Bulk: the first GiB in 64 MiB blocks. Each plug-in "read" creates a new
// array, which is released before the next one, as a script that reads into
// the same variable would. Per call: one uint16 element per "read", the
// inputs made once, as a script loop with constant arguments would.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "host/hv.h"
#include "host/plugin_loader.h"

namespace {

constexpr size_t kBlockBytes = size_t{64} << 20;
constexpr size_t kBlocks = 16;
constexpr int64_t kBulkBytes = static_cast<int64_t>(kBlockBytes * kBlocks);
constexpr int64_t kElementCalls = 1000000;

std::string filePath;
hyxhost::Plugin plugin;

// One hyxFunction call the way the host makes it: the strings the plug-in
// asked for are released after every call. Returns the first output or null.
HvArray* callPlugin(std::initializer_list<const HvArray*> inputs) {
  // The entry takes a non-const vector of const arrays; a copy gives it one.
  const HvArray* arguments[4] = {};
  std::copy(inputs.begin(), inputs.end(), arguments);
  HvArray* outputs[1] = {nullptr};
  plugin.entry(1, outputs, static_cast<int>(inputs.size()), arguments);
  hvReleaseCallStrings();
  return outputs[0];
}

// Inputs the benchmarks pass to the plug-in, made once and released at the end.
struct PluginInputs {
  HvArray* open = hvCreateText("open", 4);
  HvArray* path = hvCreateText(filePath.data(), filePath.size());
  HvArray* seekStart = hvCreateText("seek_start", 10);
  HvArray* zero = hvCreateDoubleScalar(0);
  HvArray* read = hvCreateText("read", 4);
  HvArray* close = hvCreateText("close", 5);

  PluginInputs() { callPlugin({open, path}); }
  ~PluginInputs() {
    callPlugin({close});
    for (HvArray* a : {open, path, seekStart, zero, read, close}) hvDestroyArray(a);
  }
  void rewind() const { callPlugin({seekStart, zero}); }
};

std::FILE* openOrSkip(benchmark::State& state) {
  std::FILE* file = std::fopen(filePath.c_str(), "rb");
  if (file == nullptr) state.SkipWithError(("cannot open " + filePath).c_str());
  return file;
}

void bulkRead(benchmark::State& state) {
  PluginInputs in;
  HvArray* type = hvCreateText("uint8", 5);
  HvArray* count = hvCreateDoubleScalar(static_cast<double>(kBlockBytes));
  for (auto _ : state) {
    in.rewind();
    for (size_t block = 0; block < kBlocks; ++block) {
      HvArray* array = callPlugin({in.read, type, count});
      if (array == nullptr || hvGetN(array) != kBlockBytes) {
        state.SkipWithError("the plug-in returned no full block");
        break;
      }
      benchmark::DoNotOptimize(hvGetPr(array));
      hvDestroyArray(array);
    }
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
  hvDestroyArray(type);
  hvDestroyArray(count);
}

// Every block into a newly allocated buffer from plain malloc: fresh pages.
void bulkFreadFreshMalloc(benchmark::State& state) {
  std::FILE* file = openOrSkip(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    std::rewind(file);
    for (size_t block = 0; block < kBlocks; ++block) {
      void* buffer = std::malloc(kBlockBytes);
      const size_t got = buffer != nullptr ? std::fread(buffer, 1, kBlockBytes, file) : 0;
      benchmark::DoNotOptimize(buffer);
      std::free(buffer);
      if (got != kBlockBytes) {
        state.SkipWithError("short read");
        break;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
  std::fclose(file);
}

// Every block into the same page-aligned, already touched buffer: the cost
// of the copy out of the page cache alone, the ceiling for any block read.
void bulkFreadReusedBuffer(benchmark::State& state) {
  std::FILE* file = openOrSkip(state);
  if (file == nullptr) return;
  void* buffer = std::aligned_alloc(4096, kBlockBytes);
  std::memset(buffer, 0, kBlockBytes);
  for (auto _ : state) {
    std::rewind(file);
    for (size_t block = 0; block < kBlocks; ++block) {
      if (std::fread(buffer, 1, kBlockBytes, file) != kBlockBytes) {
        state.SkipWithError("short read");
        break;
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
  std::free(buffer);
  std::fclose(file);
}

void elementRead(benchmark::State& state) {
  PluginInputs in;
  HvArray* type = hvCreateText("uint16", 6);
  HvArray* one = hvCreateDoubleScalar(1);
  in.rewind();
  for (auto _ : state) {
    HvArray* array = callPlugin({in.read, type, one});
    if (array == nullptr) {
      state.SkipWithError("the plug-in returned no array");
      break;
    }
    benchmark::DoNotOptimize(hvGetPr(array));
    hvDestroyArray(array);
  }
  hvDestroyArray(type);
  hvDestroyArray(one);
}

void elementFread(benchmark::State& state) {
  std::FILE* file = openOrSkip(state);
  if (file == nullptr) return;
  uint16_t value = 0;
  for (auto _ : state) {
    if (std::fread(&value, sizeof value, 1, file) != 1) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  std::fclose(file);
}

}  // namespace

BENCHMARK(bulkRead)->Name("blockread_read_64MiB_blocks")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bulkFreadFreshMalloc)
    ->Name("fread_64MiB_blocks_fresh_malloc")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bulkFreadReusedBuffer)
    ->Name("fread_64MiB_blocks_reused_buffer")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(elementRead)->Name("blockread_read_one_uint16")->Iterations(kElementCalls)->UseRealTime();
BENCHMARK(elementFread)->Name("fread_one_uint16")->Iterations(kElementCalls)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: blockread_bench FILE [benchmark flags]\n");
    return 2;
  }
  filePath = argv[1];
  if (std::string problem = hyxhost::loadPlugin(BLOCKREAD_PLUGIN, &plugin); !problem.empty()) {
    std::fprintf(stderr, "blockread_bench: %s\n", problem.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
