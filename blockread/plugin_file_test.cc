// The built plug-in file: its exported symbols and its versioning bundle.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blockread/plugin_harness.h"
#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace blockread_test {
namespace {

using testsupport::runProcess;

// Splits at runs of whitespace; a blank line yields an empty vector, which the callers' size
// checks then skip.
std::vector<std::string> fields(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> out;
  for (std::string word; stream >> word;) out.push_back(word);
  return out;
}

TEST(PluginFileTest, ExportsExactlyTheTwoEntryPointsUnderHyx) {
  // -W keeps each symbol on one line, so fields() can index its columns.
  auto symbols = runProcess({"readelf", "--dyn-syms", "-W", pluginPath()});
  ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
  // Columns: Num: Value Size Type Bind Vis Ndx Name
  std::set<std::string> definedFunctions;
  std::set<std::string> otherDefined;
  for (const std::string& line : testsupport::splitLines(symbols.out)) {
    std::vector<std::string> f = fields(line);
    // Skips headings and short rows, undefined imports ("UND"), the column header row itself and
    // local symbols, leaving only what the plug-in defines and exports.
    if (f.size() < 8 || f[6] == "UND" || f[6] == "Ndx" || f[4] == "LOCAL") continue;
    if (f[3] == "FUNC") {
      definedFunctions.insert(f[7]);
    } else if (!(f[6] == "ABS" && f[7] == "HYX")) {  // the version node's own symbol
      // Any defined export that is neither a function nor the version node's absolute symbol lands
      // here, and the test requires there be none.
      otherDefined.insert(f[7]);
    }
  }
  // readelf's "@@HYX" suffix marks the default version, so both entry points must be bound to that
  // version, and no other function may be exported.
  EXPECT_EQ(definedFunctions,
            (std::set<std::string>{"hyxFunction@@HYX", "hyxfilerequiredapiversion@@HYX"}));
  // gtest evaluates the streamed message only on failure, so begin() is dereferenced only when the
  // set is non-empty.
  EXPECT_TRUE(otherDefined.empty()) << *otherDefined.begin();

  auto versions = runProcess({"readelf", "--version-info", "-W", pluginPath()});
  ASSERT_EQ(versions.exitCode, 0);
  // The version definition section must define the node, not merely refer to it.
  EXPECT_NE(versions.out.find("Name: HYX"), std::string::npos) << versions.out;
}

TEST(PluginFileTest, ReportsReleaseAndInterfaceVersion) {
  // RTLD_NOW resolves every reference at load time, so an unresolved symbol fails here rather than
  // inside a later call.
  auto* handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto version = reinterpret_cast<HyxRequiredApiVersion>(
      dlvsym(handle, "hyxfilerequiredapiversion", "HYX"));
  ASSERT_NE(version, nullptr);
  // Both start at zero, so a function that writes nothing fails both checks.
  uint32_t release = 0, apiVersion = 0;
  version(&release, &apiVersion);
  EXPECT_EQ(release, 0x1187Eu);
  EXPECT_EQ(apiVersion, 0x7300000u);
  dlclose(handle);
}

// Lower-case 8-4-4-4-12 hex with version 4 and the RFC variant.
bool isVersion4Uuid(const std::string& text) {
  // 32 hex digits plus four dashes, at indexes 8, 13, 18 and 23.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && std::string("0123456789abcdef").find(text[i]) == std::string::npos) return false;
  }
  // Index 14 opens the third group and holds the version digit; index 19 opens the fourth, whose
  // top bits 10 allow only 8, 9, a or b.
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

class VersioningBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = testsupport::readFile(pluginPath());
    manifest_ = testsupport::readFile(BLOCKREAD_MANIFEST);
    ASSERT_FALSE(plugin_.empty());
    // An ASSERT in SetUp ends the test before its body runs; 176 is also the stored size the zip
    // listing expects.
    ASSERT_EQ(manifest_.size(), 176u);
  }

  // The archive as it stands in the file: from the first entry's local header
  // through the end record.
  std::string locateBundle() const {
    size_t start = 0;
    for (start = plugin_.find(std::string("PK\x03\x04", 4)); start != std::string::npos;
         start = plugin_.find(std::string("PK\x03\x04", 4), start + 1)) {
      // The fixed part of a local header is 30 bytes, and the entry name follows it, so this
      // matches the header whose name is the manifest's path.
      if (plugin_.compare(start + 30, 27, "hyxVersioning/manifest.json") == 0) break;
    }
    if (start == std::string::npos) return "";
    size_t end = plugin_.find(std::string("PK\x05\x06", 4), start);
    // The end record is taken at its fixed 22 bytes, so the span holds no archive comment; a
    // missing signature or a truncated record yields "".
    if (end == std::string::npos || end + 22 > plugin_.size()) return "";
    // For example, a start at 1000 and an end record at 1390 give 1390 + 22 − 1000 = 412 bytes,
    // the size the next test requires.
    return plugin_.substr(start, end + 22 - start);
  }

  // File offset and size of a section, from readelf.
  bool sectionSpan(const std::string& name, size_t* offset, size_t* size) const {
    auto sections = runProcess({"readelf", "-S", "-W", pluginPath()});
    for (const std::string& line : testsupport::splitLines(sections.out)) {
      // Cutting after ']' drops the index column, whose width varies ("[ 1]" splits into two
      // words), so the section name always lands in f[0].
      size_t bracket = line.find(']');
      if (bracket == std::string::npos) continue;
      std::vector<std::string> f = fields(line.substr(bracket + 1));
      // Name Type Address Off Size ...
      if (f.size() >= 5 && f[0] == name) {
        *offset = std::stoul(f[3], nullptr, 16);
        *size = std::stoul(f[4], nullptr, 16);
        return true;
      }
    }
    return false;
  }

  std::string plugin_;
  std::string manifest_;
  // Each test gets its own directory for the archive and the extracted manifest.
  testsupport::ScopedTempDir dir_;
};

TEST_F(VersioningBundleTest, HostPrintsTheManifest) {
  auto result = runProcess({testsupport::binPath("hyxhost"), "--manifest", pluginPath()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The host must print the manifest byte for byte, including its final line feed.
  EXPECT_EQ(result.out, manifest_);
}

TEST_F(VersioningBundleTest, IsACompleteArchiveInInitialisedData) {
  std::string bundle = locateBundle();
  ASSERT_EQ(bundle.size(), 412u);
  size_t dataOffset = 0, dataSize = 0;
  ASSERT_TRUE(sectionSpan(".data", &dataOffset, &dataSize));
  // The bundle must sit wholly inside the file range of .data.
  size_t at = plugin_.find(bundle);
  EXPECT_GE(at, dataOffset);
  EXPECT_LE(at + bundle.size(), dataOffset + dataSize);

  std::string zipPath = dir_.file("bundle.zip");
  ASSERT_TRUE(testsupport::writeFile(zipPath, bundle));
  // unzip -t checks every entry's CRC; the test needs both a zero exit and the summary line.
  auto test = runProcess({"unzip", "-t", zipPath});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
}

TEST_F(VersioningBundleTest, EntriesAreAsTheHostExpects) {
  std::string zipPath = dir_.file("bundle.zip");
  ASSERT_TRUE(testsupport::writeFile(zipPath, locateBundle()));
  // One line per entry: name, method, flags, external attributes, sizes.
  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.compress_type, hex(i.flag_bits), hex(i.external_attr),\n"
      "          i.create_system, i.file_size, i.is_dir())\n"
      "sys.stdout.flush()\n"
      "open(sys.argv[2], 'wb').write(z.read('hyxVersioning/manifest.json'))\n"
      "print(z.testzip())\n";
  std::string extracted = dir_.file("manifest.json");
  // The script prints one row per entry in central directory order, writes the manifest's bytes to
  // the second path, then prints testzip(), which is None when every CRC matches.
  auto result = runProcess({"python3", "-c", script, zipPath, extracted});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The manifest is deflated (method 8) with the UTF-8 name flag 0x800 and the data descriptor
  // flag 0x8; the directory entry is stored (method 0). The high half of each external attribute
  // is a Unix mode, and create_system 3 marks it as one.
  EXPECT_EQ(result.out,
            "hyxVersioning/manifest.json 8 0x808 0x81a40000 3 176 False\n"
            "hyxVersioning/ 0 0x0 0x41ed0010 3 0 True\n"
            "None\n");
  // The extracted bytes must equal the manifest file.
  EXPECT_EQ(testsupport::readFile(extracted), manifest_);
}

// One member per line, one tab per level, " : " between key and value, an
// object's brace on its own line, a final line feed.
TEST_F(VersioningBundleTest, ManifestHasTheRequiredLayout) {
  const std::string prefix = "{\n\t\"bundle.symbolic_name\" : \"";
  ASSERT_EQ(manifest_.compare(0, prefix.size(), prefix), 0) << manifest_;
  // The UUID is generated, so only its form is checked; every other byte of the manifest is
  // compared exactly.
  std::string uuid = manifest_.substr(prefix.size(), 36);
  EXPECT_TRUE(isVersion4Uuid(uuid)) << uuid;
  // A key whose value is an object ends in " : " followed by a line feed, trailing space included,
  // and the brace comes on the next line.
  EXPECT_EQ(manifest_, prefix + uuid +
                           "\",\n"
                           "\t\"qz\" : \n"
                           "\t{\n"
                           "\t\t\"hyx\" : \n"
                           "\t\t{\n"
                           "\t\t\t\"apiVersion\" : 730,\n"
                           "\t\t\t\"release\" : \"Q1187e\",\n"
                           "\t\t\t\"threadpoolSafe\" : 0\n"
                           "\t\t}\n"
                           "\t}\n"
                           "}\n");
}

}  // namespace
}  // namespace blockread_test
