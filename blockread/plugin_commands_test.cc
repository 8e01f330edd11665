// The plug-in's commands, called through hyxFunction on real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blockread/plugin_harness.h"
#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace blockread_test {
namespace {

// What show gives back when a call leaves no result: expected from open, seek, seek_start and
// close always, and from tell and read when they refuse.
constexpr const char* kNone = "(no result)";
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// One call and what it must return, as the host prints it.
struct Step {
  // Each input is a text, a number or null; expected is show's text for the result, such as
  // "uint64 1x1: 0".
  std::vector<Input> inputs;
  std::string expected;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Renders the inputs for a failure message; numbers go through std::to_string, so 2.9 shows as
// 2.900000, and anything neither text nor number shows as null.
std::string describe(const std::vector<Input>& inputs) {
  std::string out = "(";
  for (const Input& input : inputs) {
    if (out.size() > 1) out += ", ";
    if (const auto* text = std::get_if<std::string>(&input)) {
      out += "\"" + *text + "\"";
    } else if (const auto* number = std::get_if<double>(&input)) {
      out += std::to_string(*number);
    } else {
      out += "null";
    }
  }
  return out + ")";
}

class PluginCommandsTest : public ::testing::Test {
 protected:
  // Fixture files: a holds 1, 2, 3 as little-endian uint16 in its first six bytes and byte n equal
  // to n from offset 6 to 31; b is eight 'B' (66); c is eight 0xff bytes then 01 to 08, so signed
  // reads of c give -1 and unsigned ones their largest value.
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded()) << "cannot load " << pluginPath();
    // a: 01 00 02 00 03 00, then bytes equal to their offset, 32 bytes in all.
    std::string a = std::string("\x01\x00\x02\x00\x03\x00", 6);
    for (int i = 6; i < 32; ++i) a.push_back(static_cast<char>(i));
    ASSERT_TRUE(testsupport::writeFile(dir_.file("a"), a));
    ASSERT_TRUE(testsupport::writeFile(dir_.file("b"), std::string(8, 'B')));
    ASSERT_TRUE(testsupport::writeFile(
        dir_.file("c"), std::string(8, '\xff') + "\x01\x02\x03\x04\x05\x06\x07\x08"));
  }
  // The open file lives in the plug-in for the whole process, so closing it keeps one test's file
  // from carrying into the next.
  void TearDown() override { plugin_.call({"close"}); }

  // "@name" inputs stand for files in the temporary directory.
  std::vector<Input> resolve(std::vector<Input> inputs) const {
    for (Input& input : inputs) {
      auto* text = std::get_if<std::string>(&input);
      // Only a text starting with @ changes, so "@missing" becomes the path of a file that is
      // never written.
      if (text != nullptr && !text->empty() && (*text)[0] == '@')
        *text = dir_.file(text->substr(1));
    }
    return inputs;
  }

  void runScenario(const Scenario& scenario) {
    // Each scenario starts with no file open, whatever the previous one left; steps are counted
    // from 1 in messages.
    plugin_.call({"close"});
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      EXPECT_EQ(plugin_.show(resolve(step.inputs)), step.expected)
          << scenario.name << ", step " << i + 1;
    }
  }

  testsupport::ScopedTempDir dir_;
  PluginHarness plugin_;
};

// In c, after two uint8 reads from offset 8 give 1 2, uint16 takes bytes 03 04 as 0x0403 = 1027
// and uint32 takes 05 to 08 as 0x08070605 = 134678021, leaving the position at 16.
TEST_F(PluginCommandsTest, CommandsBehaveAsDocumented) {
  // Past the end of a: from 28, bytes 1C 1D and 1E 1F give 7452 and 7966 and the two elements
  // beyond stay 0; from 29, 1D 1E gives 7709 and the lone 1F with a zero high byte gives 31. A
  // seek before the start fails in the stream and leaves the position; -2^63 passes integer() but
  // the seek still fails.
  const Scenario scenarios[] = {
      {"tell after open is 0", {{{"open", "@a"}, kNone}, {{"tell"}, "uint64 1x1: 0"}}},
      {"seek_start then relative seek",
       {{{"open", "@a"}, kNone},
        {{"seek_start", 10.0}, kNone},
        {{"seek", -4.0}, kNone},
        {{"tell"}, "uint64 1x1: 6"}}},
      {"offsets truncate toward zero",
       {{{"open", "@a"}, kNone},
        {{"seek", 2.9}, kNone},
        {{"tell"}, "uint64 1x1: 2"},
        {{"seek_start", 10.0}, kNone},
        {{"seek", -2.9}, kNone},
        {{"tell"}, "uint64 1x1: 8"},
        {{"seek_start", 5.99}, kNone},
        {{"tell"}, "uint64 1x1: 5"}}},
      {"seeking before the start leaves the position",
       {{{"open", "@a"}, kNone},
        {{"seek_start", 3.0}, kNone},
        {{"seek", -10.0}, kNone},
        {{"tell"}, "uint64 1x1: 3"},
        {{"seek_start", -1.0}, kNone},
        {{"tell"}, "uint64 1x1: 3"},
        {{"seek_start", -9223372036854775808.0}, kNone},
        {{"tell"}, "uint64 1x1: 3"}}},
      {"uint16 elements are read little-endian",
       {{{"open", "@a"}, kNone},
        {{"read", "uint16", 3.0}, "uint16 1x3: 1 2 3"},
        {{"tell"}, "uint64 1x1: 6"}}},
      {"unlisted type names read bytes",
       {{{"open", "@a"}, kNone},
        {{"read", "double", 4.0}, "uint8 1x4: 1 0 2 0"},
        {{"read", "int8", 1.9}, "uint8 1x1: 3"},
        {{"read", "UINT16", 1.0}, "uint8 1x1: 0"},
        {{"read", "", 1.0}, "uint8 1x1: 6"},
        {{"tell"}, "uint64 1x1: 7"}}},
      {"every listed type",
       {{{"open", "@c"}, kNone},
        {{"read", "int32", 1.0}, "int32 1x1: -1"},
        {{"read", "uint32", 1.0}, "uint32 1x1: 4294967295"},
        {{"seek_start", 0.0}, kNone},
        {{"read", "int64", 1.0}, "int64 1x1: -1"},
        {{"seek_start", 0.0}, kNone},
        {{"read", "uint64", 1.0}, "uint64 1x1: 18446744073709551615"},
        {{"read", "uint8", 2.0}, "uint8 1x2: 1 2"},
        {{"read", "uint16", 1.0}, "uint16 1x1: 1027"},
        {{"read", "uint32", 1.0}, "uint32 1x1: 134678021"},
        {{"tell"}, "uint64 1x1: 16"}}},
      {"count 0 gives an empty row and does not move",
       {{{"open", "@a"}, kNone},
        {{"seek_start", 2.0}, kNone},
        {{"read", "uint16", 0.0}, "uint16 1x0:"},
        {{"read", "uint64", 0.7}, "uint64 1x0:"},
        {{"tell"}, "uint64 1x1: 2"}}},
      {"reading past the end fills the rest with zeros",
       {{{"open", "@a"}, kNone},
        {{"seek_start", 28.0}, kNone},
        {{"read", "uint16", 4.0}, "uint16 1x4: 7452 7966 0 0"},
        {{"tell"}, "uint64 1x1: 32"},
        {{"seek_start", 29.0}, kNone},
        {{"read", "uint16", 2.0}, "uint16 1x2: 7709 31"},
        {{"tell"}, "uint64 1x1: 32"},
        {{"read", "uint8", 3.0}, "uint8 1x3: 0 0 0"}}},
      {"a position beyond the end reads zeros and stays",
       {{{"open", "@a"}, kNone},
        {{"seek_start", 100.0}, kNone},
        {{"tell"}, "uint64 1x1: 100"},
        {{"read", "uint8", 2.0}, "uint8 1x2: 0 0"},
        {{"tell"}, "uint64 1x1: 100"},
        {{"seek", -90.0}, kNone},
        {{"read", "uint8", 1.0}, "uint8 1x1: 10"}}},
      {"command names are case-sensitive",
       {{{"Open", "@a"}, kNone},
        {{"tell"}, kNone},
        {{"open", "@a"}, kNone},
        {{"TELL"}, kNone},
        {{"frobnicate", 1.0}, kNone},
        {{"seek "}, kNone},
        {{"tell"}, "uint64 1x1: 0"}}},
      {"close is harmless without a file and twice",
       {{{"close"}, kNone},
        {{"open", "@a"}, kNone},
        {{"close"}, kNone},
        {{"close"}, kNone},
        {{"tell"}, kNone}}},
      {"commands without an open file do nothing",
       {{{"seek", 1.0}, kNone},
        {{"seek_start", 1.0}, kNone},
        {{"tell"}, kNone},
        {{"read", "uint8", 1.0}, kNone}}},
      {"opening a missing path closes the previous file",
       {{{"open", "@a"}, kNone},
        {{"open", "@missing"}, kNone},
        {{"tell"}, kNone},
        {{"read", "uint8", 1.0}, kNone}}},
      {"opening a second path switches files",
       {{{"open", "@a"}, kNone},
        {{"seek_start", 4.0}, kNone},
        {{"open", "@b"}, kNone},
        {{"tell"}, "uint64 1x1: 0"},
        {{"read", "uint8", 1.0}, "uint8 1x1: 66"}}},
  };
  for (const Scenario& scenario : scenarios) runScenario(scenario);
}

// Inputs that are missing, null or of the wrong kind, and numbers the plug-in
// cannot use: the command does nothing at all, whatever file is open.
TEST_F(PluginCommandsTest, UnusableInputsMakeTheCommandDoNothing) {
  // 2^63 is the first double past the signed 64-bit range and is refused, while 2^61 uint64
  // elements would need 2^61 × 8 = 2^64 bytes.
  const double twoTo63 = 9223372036854775808.0;
  const std::vector<Input> cases[] = {
      {},
      {5.0},
      {nullptr},
      {"open"},
      {"open", 5.0},
      {"open", nullptr},
      {"seek"},
      {"seek", "3"},
      {"seek", nullptr},
      {"seek", kNan},
      {"seek", kInf},
      {"seek", -kInf},
      {"seek", twoTo63},
      {"seek", -1e19},
      {"seek_start"},
      {"seek_start", "0"},
      {"seek_start", kNan},
      {"seek_start", twoTo63},
      {"seek_start", 1e300},
      {"read"},
      {"read", "uint8"},
      {"read", 5.0, 1.0},
      {"read", nullptr, 1.0},
      {"read", "uint8", "2"},
      {"read", "uint8", nullptr},
      {"read", "uint8", -1.0},
      {"read", "uint8", -1e300},
      {"read", "uint8", kNan},
      {"read", "uint8", kInf},
      {"read", "uint8", 1e300},
      {"read", "uint8", twoTo63},
      {"read", "uint64", 2305843009213693952.0},  // 2^61 elements: the byte count overflows
      {"read", "uint8", 2199023255552.0},         // 2 TiB: more than the host creates
  };
  for (const std::vector<Input>& inputs : cases) {
    // Every case starts with a open at 4, so a tell of 4 afterwards shows the call neither moved,
    // closed nor replaced the file; a bad open such as {"open", 5.0} leaves a open.
    plugin_.call({"open", dir_.file("a")});
    plugin_.call({"seek_start", 4.0});
    EXPECT_EQ(plugin_.show(inputs), kNone) << describe(inputs);
    EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 4") << describe(inputs);
  }
}

TEST_F(PluginCommandsTest, SurvivesMissingInputListAndOutputSlots) {
  plugin_.call({"open", dir_.file("a")});
  HvArray* slot[1] = {nullptr};
  // A null input list counts as no inputs even when nrhs says 3, so there is no command and the
  // slot stays empty.
  plugin_.entry()(1, slot, 0, nullptr);
  plugin_.entry()(1, slot, 3, nullptr);
  EXPECT_EQ(slot[0], nullptr);

  // Without output slots "read" and "tell" have nowhere to put a result and
  // do nothing.
  ArrayPtr read(hvCreateText("read", 4));
  ArrayPtr type(hvCreateText("uint8", 5));
  ArrayPtr count(hvCreateDoubleScalar(2));
  const HvArray* inputs[] = {read.get(), type.get(), count.get()};
  // tell and read are refused before they run, so the two bytes are never read and tell still
  // shows 0 afterwards.
  plugin_.entry()(1, nullptr, 3, inputs);
  plugin_.entry()(1, nullptr, 1, inputs + 0);
  // These calls go straight to the entry, so the strings the plug-in asked for are released here,
  // as after every host call.
  hvReleaseCallStrings();
  EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 0");
}

TEST_F(PluginCommandsTest, ResultGoesToTheSlotEvenWhenNoOutputIsAsked) {
  plugin_.call({"open", dir_.file("a")});
  // With nlhs 0 the read still runs: the result lands in slot 0 and the position moves by its 2
  // bytes.
  ArrayPtr result = plugin_.call({"read", "uint8", 2.0}, /*nlhs=*/0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(hvGetN(result.get()), 2u);
  EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 2");
}

TEST_F(PluginCommandsTest, PositionsBeyondFourGibibytes) {
  const int64_t size = int64_t{5} << 30;
  // Offsets past 2^32 check 64-bit positions: 4.5 GiB is 4831838208.
  const int64_t markerAt = (int64_t{9} << 30) / 2;  // 4.5 GiB
  const uint64_t marker = 0x0123456789abcdefULL;
  std::string path = dir_.file("sparse");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file to 5 GiB of zero bytes without writing them; only the 8 marker
  // bytes at 4.5 GiB are written.
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(pwrite(fd, &marker, sizeof marker, markerAt), static_cast<ssize_t>(sizeof marker));
  close(fd);

  plugin_.call({"open", path});
  plugin_.call({"seek_start", static_cast<double>(markerAt)});
  EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 4831838208");
  // The marker read back as little-endian uint64 is 0x0123456789abcdef in decimal, and the
  // position moves on by 8.
  EXPECT_EQ(plugin_.show({"read", "uint64", 1.0}), "uint64 1x1: 81985529216486895");
  EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 4831838216");
  // Back by 2^32: 4831838216 - 4294967296 = 536870920.
  plugin_.call({"seek", -4294967296.0});
  EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 536870920");
  plugin_.call({"seek_start", static_cast<double>(markerAt - 4)});
  // Four zero bytes before the marker, then its low half 0x89abcdef = 2309737967.
  EXPECT_EQ(plugin_.show({"read", "uint32", 2.0}), "uint32 1x2: 0 2309737967");
  plugin_.call({"seek_start", static_cast<double>(size - 2)});
  // Two bytes remain at 5 GiB - 2: the second element lies beyond the end and stays 0, and the
  // position stops at the file size.
  EXPECT_EQ(plugin_.show({"read", "uint16", 2.0}), "uint16 1x2: 0 0");
  EXPECT_EQ(plugin_.show({"tell"}), "uint64 1x1: 5368709120");
}

// Texts handed to the plug-in are released after every call and read results
// are destroyed, so a long session does not grow.
TEST_F(PluginCommandsTest, MemoryStaysFlatOverAMillionCalls) {
  plugin_.call({"open", dir_.file("a")});
  ArrayPtr read(hvCreateText("read", 4));
  ArrayPtr type(hvCreateText("uint16", 6));
  ArrayPtr count(hvCreateDoubleScalar(1));
  ArrayPtr seek(hvCreateText("seek_start", 10));
  ArrayPtr zero(hvCreateDoubleScalar(0));
  const HvArray* readInputs[] = {read.get(), type.get(), count.get()};
  const HvArray* seekInputs[] = {seek.get(), zero.get()};
  // Each loop reads one uint16 from a, destroys the result and releases the call's strings; every
  // eighth call seeks back to 0 with nlhs 0, so the reads stay in the first 16 of a's 32 bytes.
  auto callMany = [&](int calls) {
    for (int i = 0; i < calls; ++i) {
      HvArray* slot[1] = {nullptr};
      plugin_.entry()(1, slot, 3, readInputs);
      hvDestroyArray(slot[0]);
      hvReleaseCallStrings();
      if (i % 8 == 7) {
        plugin_.entry()(0, slot, 2, seekInputs);
        hvReleaseCallStrings();
      }
    }
  };
  // The second field of /proc/self/statm is the resident page count; -1 when the file cannot be
  // opened or parsed.
  auto residentPages = [] {
    long total = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1L;
    if (std::fscanf(statm, "%ld %ld", &total, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident;
  };
  callMany(100000);  // settle allocator pools first
  long before = residentPages();
  callMany(1000000);
  long after = residentPages();
  // Zero pending strings shows that every call's strings were released.
  EXPECT_EQ(hvPendingCallStrings(), 0u);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine holds freed blocks, so resident size says
  // nothing here; the pending-string count above is the check.
  (void)before;
  (void)after;
#else
  // Growth must stay under 1024 KiB; with 4 KiB pages that is 256 pages over a million calls.
  long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  EXPECT_LT((after - before) * pageKiB, 1024) << "resident KiB before " << before * pageKiB
                                             << ", after " << after * pageKiB;
#endif
}

}  // namespace
}  // namespace blockread_test
