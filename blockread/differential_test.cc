// Random command sequences run through the plug-in (inside hyxhost) and
// through an independent Python model; every printed result must agree.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "blockread/plugin_harness.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace blockread_test {
namespace {

// Turns one seed into random file contents and a script of blockread calls. Files and statements
// draw from the same mt19937_64 stream, so the order of calls is part of the result: the test
// makes both files before any statement, and the same seed then gives the same files and script on
// every run.
class ScriptGenerator {
 public:
  ScriptGenerator(uint64_t seed, std::vector<std::string> paths)
      : random_(seed), paths_(std::move(paths)) {}

  std::string randomFile() {
    // Between 0 and 3000 bytes, each uniform over 0..255, so a read of up to 900 uint64 elements
    // (7200 bytes) can run well past the end of the file.
    std::string bytes(pick(0, 3000), '\0');
    for (char& c : bytes) c = static_cast<char>(pick(0, 255));
    return bytes;
  }

  std::string statement() { return "r = blockread(" + arguments() + ")\n"; }

 private:
  std::string arguments() {
    // Out of 100 draws: open 5, close 3, seek 15, seek_start 15, tell 20, read 35, and 7 for the
    // odd calls below: a miscased or padded command name, an empty name, a number as the command,
    // or no input at all.
    int dice = pick(0, 99);
    // The path list holds a file that is never written, so an open of it fails and leaves no file
    // open.
    if (dice < 5) return "\"open\", " + quoted(paths_[pick(0, paths_.size() - 1)]);
    if (dice < 8) return "\"close\"";
    if (dice < 23) return "\"seek\"" + maybe(offset(-2000, 2000));
    if (dice < 38) return "\"seek_start\"" + maybe(offset(-100, 4000));
    if (dice < 58) return "\"tell\"";
    // The count can go missing only behind a type; a missing type drops both.
    if (dice < 93) return "\"read\"" + maybe(typeName() + maybe(count()));
    const char* odd[] = {"\"Open\", \"x\"", "\"\"", "\"seek \", 1", "7", "\"TELL\"", ""};
    return odd[pick(0, 5)];
  }

  // Usually ", value"; now and then nothing, so that the input is missing.
  std::string maybe(const std::string& rest) { return pick(0, 40) == 0 ? "" : ", " + rest; }

  std::string offset(int low, int high) {
    int dice = pick(0, 29);
    if (dice == 0) return unusableNumber();
    // A fraction in (-1, 1) added to an integer checks truncation toward zero, e.g. 7 + (-0.5)
    // must act as 6.
    if (dice < 5) return number(pick(low, high) + pick(-99, 99) / 100.0);
    return number(pick(low, high));
  }

  std::string count() {
    int dice = pick(0, 29);
    if (dice == 0) return unusableNumber();
    if (dice == 1) return number(-pick(1, 5));
    if (dice < 4) return number(pick(0, 40) + pick(0, 99) / 100.0);
    if (dice < 6) return number(pick(0, 900));
    return number(pick(0, 24));
  }

  std::string typeName() {
    const char* names[] = {"uint8", "uint16", "uint32", "uint64", "int32",
                           "int64", "double", "int8",   "Uint16", ""};
    // About one type in 61 is a number, which read refuses; the miscased and unlisted names in the
    // table read bytes as uint8.
    if (pick(0, 60) == 0) return number(pick(0, 9));  // not a text
    return quoted(names[pick(0, 9)]);
  }

  std::string unusableNumber() {
    const char* values[] = {"nan", "inf", "-inf", "1e300", "-1e19", "\"12\"", "2199023255552"};
    return values[pick(0, 6)];
  }

  static std::string number(double value) {
    char buffer[40];
    // %.17g prints enough digits for the script to carry the exact double that was drawn.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
  }
  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  int pick(int low, size_t high) { return pick(low, static_cast<int>(high)); }

  std::mt19937_64 random_;
  std::vector<std::string> paths_;
};

TEST(DifferentialTest, PluginAgreesWithAnIndependentModel) {
  // Each seed gets its own directory, files and script; the file named missing is never created.
  for (uint64_t seed : {1u, 2u, 3u}) {
    testsupport::ScopedTempDir dir;
    std::vector<std::string> paths = {dir.file("a"), dir.file("b"), dir.file("empty"),
                                      dir.file("missing")};
    ScriptGenerator generator(seed, paths);
    ASSERT_TRUE(testsupport::writeFile(paths[0], generator.randomFile()));
    ASSERT_TRUE(testsupport::writeFile(paths[1], generator.randomFile()));
    ASSERT_TRUE(testsupport::writeFile(paths[2], ""));
    std::vector<std::string> script;
    std::string text;
    for (int i = 0; i < 1500; ++i) {
      script.push_back(generator.statement());
      text += script.back();
    }
    std::string scriptPath = dir.file("script");
    ASSERT_TRUE(testsupport::writeFile(scriptPath, text));

    auto plugin = testsupport::runProcess(
        {testsupport::binPath("hyxhost"), "--full", pluginPath(), scriptPath});
    ASSERT_EQ(plugin.exitCode, 0) << plugin.err;
    auto model = testsupport::runProcess({"python3", BLOCKREAD_REFERENCE_READER, scriptPath});
    ASSERT_EQ(model.exitCode, 0) << model.err;

    std::vector<std::string> got = testsupport::splitLines(plugin.out);
    std::vector<std::string> want = testsupport::splitLines(model.out);
    ASSERT_EQ(got.size(), script.size()) << "seed " << seed;
    ASSERT_EQ(want.size(), script.size()) << "seed " << seed;
    for (size_t i = 0; i < script.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "seed " << seed << ", line " << i + 1 << ": " << script[i];
  }
}

}  // namespace
}  // namespace blockread_test
