// The packer as its users run it: the real program, its output read back by
// independent ZIP readers, and its refusals.
#include "mksetup/packer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace mksetup {
namespace {

using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::writeFile;

// The URL member must hold this string byte for byte, with no line terminator added.
const char kUrl[] =
    "https://downloads.example.com/supportfiles/downloads/Q1187e/Release/6/deployment_files/"
    "installagent/complete/korvex7/InstallAgent_Q1187e_Update_6_korvex7.zip";

// This path is both the program run and, in most tests, the --image input, so packed output starts
// with the packer's own bytes.
std::string mksetupPath() { return testsupport::binPath("mksetup"); }

// Puts the program path first as argv[0]; callers pass only the options.
ProcessResult runMksetup(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), mksetupPath());
  return runProcess(arguments);
}

// A bundle with a stretch that compresses and one that does not, large enough
// for the packer to store the second part.
std::string bundleBytes() {
  // About 1 MiB of numbered text lines, then 3 MiB of bytes from a generator with the fixed seed
  // 7, so every run builds the same bundle.
  std::string bytes;
  for (int line = 0; bytes.size() < (std::size_t{1} << 20); ++line)
    bytes += "bundle entry " + std::to_string(line) + "\n";
  std::mt19937 generator(7);
  for (int i = 0; i < (3 << 20); ++i) bytes += static_cast<char>(generator());
  return bytes;
}

// Inputs in one folder, outputs in another, so a test can see exactly what
// a run left in the output folder.
class PackerTest : public ::testing::Test {
 protected:
  // Each test gets fresh in/ and out/ folders inside its own ScopedTempDir.
  void SetUp() override {
    ASSERT_EQ(mkdir(inputs(""), 0755), 0);
    ASSERT_EQ(mkdir(outputs(""), 0755), 0);
    ASSERT_TRUE(writeFile(inputs("bundle.zip"), "PK bundle bytes"));
    ASSERT_TRUE(writeFile(inputs("agent.zip"), "PK agent bytes"));
    ASSERT_TRUE(writeFile(inputs("extra.txt"), "extra\n"));
  }

  // Returns a C string so that calls such as mkdir and chmod can take the path directly.
  const char* inputs(const std::string& name) { return keep(dir_.file("in/" + name)); }
  const char* outputs(const std::string& name) { return keep(dir_.file("out/" + name)); }

  // Passes every option, --agent and --add included, so one run writes each kind of member.
  std::vector<std::string> standardArguments(const std::string& output) {
    return {"--image", mksetupPath(), "--bundle", inputs("bundle.zip"), "--url", kUrl,
            "--agent", inputs("agent.zip"), "--add", inputs("extra.txt"), "--output", output};
  }

 private:
  // The path is stored in kept_, and a pointer into the stored string is returned.
  const char* keep(std::string path) { return kept_.emplace_back(std::move(path)).c_str(); }

  testsupport::ScopedTempDir dir_;
  std::vector<std::string> kept_;
};

// One installer packed for the whole suite, then read by independent tools.
class PackedInstallerTest : public ::testing::Test {
 protected:
  // Packs once for the whole suite. dir_ is created here and deleted in TearDownTestSuite, so the
  // packed file is shared by every test of the suite. image_ holds the packer's bytes, which are
  // also the --image input.
  static void SetUpTestSuite() {
    dir_ = new testsupport::ScopedTempDir;
    image_ = readFile(mksetupPath());
    ASSERT_TRUE(writeFile(dir_->file("bundle.zip"), bundleBytes()));
    // The agent file has the InstallAgent_ shape, so it keeps its own name in the archive, as
    // kMemberNames expects.
    ASSERT_TRUE(writeFile(dir_->file(kAgentName), "agent archive bytes"));
    ASSERT_TRUE(writeFile(dir_->file("extra.txt"), "extra file\n"));
    const ProcessResult result = runMksetup(
        {"--image", mksetupPath(), "--bundle", dir_->file("bundle.zip"), "--url", kUrl,
         "--agent", dir_->file(kAgentName), "--add", dir_->file("extra.txt"),
         "--output", output()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string output() { return dir_->file("setup.run"); }

  static constexpr const char* kAgentName = "InstallAgent_Q1187e_Update_6_korvex7.zip";
  // Expected archive order: bundle, URL file, agent under its own name, extra file.
  static inline const std::vector<std::string> kMemberNames = {
      "bundle.zip", "installAgentURL.txt", kAgentName, "extra.txt"};
  static inline testsupport::ScopedTempDir* dir_ = nullptr;
  static inline std::string image_;
};

TEST_F(PackedInstallerTest, ArchiveFollowsTheImageAndEndsTheFile) {
  const std::string packed = readFile(output());
  // 22 bytes is the size of a ZIP end-of-central-directory record without a comment, so the file
  // must hold the image, that record and more.
  ASSERT_GT(packed.size(), image_.size() + 22);
  EXPECT_TRUE(packed.compare(0, image_.size(), image_) == 0);
  // A local file header signature directly after the image shows that the archive starts exactly
  // where the image ends.
  EXPECT_EQ(packed.substr(image_.size(), 4), std::string("PK\3\4", 4));
  const std::string end = packed.substr(packed.size() - 22);
  // The last 22 bytes must be the end record. Its final two bytes give the comment length, so zero
  // there means nothing follows the record.
  EXPECT_EQ(end.substr(0, 4), std::string("PK\5\6", 4));
  EXPECT_EQ(end.substr(20), std::string(2, '\0')) << "no archive comment";
  struct stat info;
  ASSERT_EQ(stat(output().c_str(), &info), 0);
  // Masking with 07777 keeps only the permission bits, which commit must have set to 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(PackedInstallerTest, UnzipTestsItWithoutAWarning) {
  // Any output on stderr or any "warning" in the listing fails the test, not just a non-zero exit
  // code.
  const ProcessResult result = runProcess({"unzip", "-t", output()});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("No errors detected"), std::string::npos) << result.out;
  // -p writes the one member's bytes to stdout, so the URL can be compared exactly.
  const ProcessResult url = runProcess({"unzip", "-p", output(), "installAgentURL.txt"});
  EXPECT_EQ(url.exitCode, 0);
  EXPECT_EQ(url.out, kUrl) << "exactly the URL, no line terminator";
}

TEST_F(PackedInstallerTest, ZipinfoShowsUnixRegularFilesInOrder) {
  const ProcessResult result = runProcess({"zipinfo", output()});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  std::vector<std::string> names;
  for (const std::string& line : testsupport::splitLines(result.out)) {
    // Only member lines begin with a permission string such as "-rw"; the header and total lines
    // are skipped.
    if (line.rfind("-r", 0) != 0) continue;
    // "2.0 unx" is the version made by and the Unix host, and "defN" is normal deflate; every
    // member must show both.
    EXPECT_EQ(line.rfind("-rw-r--r--  2.0 unx", 0), 0u) << line;
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
    // The member name is the last space-separated field of the line.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, kMemberNames);
}

// Python's reader works out any leading bytes from the end record; with
// offsets counted from the file's start there are none, and the first local
// header sits right at the end of the image.
TEST_F(PackedInstallerTest, PythonReadsOffsetsCountedFromTheFileStart) {
  // Besides the offset, the script demands for each member: Unix host (3), mode 0100644, no flag
  // bits, deflate (8), version 20, and the fixed time 2020-01-01 00:00:00, which keeps the output
  // free of build time. Each file member is compared with the file of the same name in the folder,
  // which works because every name in kMemberNames is also the source's file name there.
  const char* script = R"(
import sys, zipfile
path, image_size, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with zipfile.ZipFile(path) as archive:
    assert archive.testzip() is None
    infos = archive.infolist()
    assert infos[0].header_offset == image_size, (infos[0].header_offset, image_size)
    for info in infos:
        assert info.create_system == 3 and info.external_attr >> 16 == 0o100644, info
        assert info.flag_bits == 0 and info.compress_type == 8 and info.extract_version == 20
        assert info.date_time == (2020, 1, 1, 0, 0, 0), info.date_time
        data = archive.read(info)
        if info.filename == 'installAgentURL.txt':
            assert data == sys.argv[4].encode()
        else:
            assert data == open(folder + '/' + info.filename, 'rb').read(), info.filename
    print(' '.join(i.filename for i in infos))
)";
  // Script arguments: the installer, the image size, the source folder and the URL.
  const ProcessResult result = runProcess(
      {"python3", "-c", script, output(), std::to_string(image_.size()), dir_->path(), kUrl});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "bundle.zip installAgentURL.txt " + std::string(kAgentName) +
                            " extra.txt\n");
}

TEST_F(PackedInstallerTest, BsdtarListsTheMembers) {
  // bsdtar prints one member name per line; the list must match kMemberNames in order.
  const ProcessResult result = runProcess({"bsdtar", "-tf", output()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testsupport::splitLines(result.out), kMemberNames);
}

TEST_F(PackerTest, SameInputsGiveTheSameBytes) {
  // Two runs with the same inputs into two separate outputs.
  for (const char* name : {"first", "second"}) {
    const ProcessResult result = runMksetup(standardArguments(outputs(name)));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  const std::string first = readFile(outputs("first"));
  // The output is larger than the image, so a payload was appended.
  EXPECT_GT(first.size(), readFile(mksetupPath()).size());
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both multi-megabyte files.
  EXPECT_TRUE(first == readFile(outputs("second")));
}

TEST_F(PackerTest, HelpPrintsUsageAndTheDefaultImage) {
  const ProcessResult result = runMksetup({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.rfind("Usage: mksetup", 0), 0u) << result.out;
  // The help text must name the installed-tree location of the default image.
  EXPECT_NE(result.out.find("libexec/qzbootstrap/setup"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;  // "@in/x" and "@out/x" name files of the fixture
  const char* expectedError;
};

// Every refusal leaves the output folder exactly as it was: an older file of
// the output's name untouched and no temporary beside it.
TEST_F(PackerTest, RefusesBadInputsWithoutTouchingTheOutputFolder) {
  // notes.txt serves as a non-ELF image, and folder as a source that is not a regular file.
  ASSERT_TRUE(writeFile(inputs("notes.txt"), "not a program\n"));
  ASSERT_EQ(mkdir(inputs("folder"), 0755), 0);
  // A finished installer, written into in/ so that out/ holds only setup.run; it later serves as
  // an image that already carries a payload.
  ASSERT_EQ(runMksetup(standardArguments(inputs("packed"))).exitCode, 0);
  const std::string image = mksetupPath();
  // base lacks --output, so each case adds its own; with() always puts --image first.
  const std::vector<std::string> base = {"--bundle", "@in/bundle.zip", "--url", kUrl};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = {"--image", image};
    all.insert(all.end(), base.begin(), base.end());
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const RefusalCase cases[] = {
      {"no --bundle", {"--image", image, "--url", kUrl, "--output", "@out/setup.run"},
       "missing option --bundle"},
      {"no --url", {"--image", image, "--bundle", "@in/bundle.zip", "--output", "@out/setup.run"},
       "missing option --url"},
      {"no --output", with({}), "missing option --output"},
      {"unknown option", with({"--output", "@out/setup.run", "--comment", "x"}),
       "unknown option --comment"},
      {"URL with a line feed",
       {"--image", image, "--bundle", "@in/bundle.zip", "--url", "https://a/\n",
        "--output", "@out/setup.run"},
       "line break"},
      {"missing bundle",
       {"--image", image, "--bundle", "@in/nothing.zip", "--url", kUrl, "--output", "@out/setup.run"},
       "cannot open"},
      {"bundle is a folder",
       {"--image", image, "--bundle", "@in/folder", "--url", kUrl, "--output", "@out/setup.run"},
       "not a regular file"},
      {"missing extra file", with({"--add", "@in/nothing.txt", "--output", "@out/setup.run"}),
       "cannot open"},
      {"missing image",
       {"--image", "@in/nothing", "--bundle", "@in/bundle.zip", "--url", kUrl, "--output", "@out/setup.run"},
       "cannot open"},
      {"image is text",
       {"--image", "@in/notes.txt", "--bundle", "@in/bundle.zip", "--url", kUrl, "--output", "@out/setup.run"},
       "not an ELF file"},
      {"image already packed",
       {"--image", "@in/packed", "--bundle", "@in/bundle.zip", "--url", kUrl, "--output", "@out/setup.run"},
       "may already carry a payload"},
      {"two members named bundle.zip", with({"--add", "@in/bundle.zip", "--output", "@out/setup.run"}),
       "two payload members would be named bundle.zip"},
      {"agent and extra file of one name",
       with({"--agent", "@in/agent.zip", "--add", "@in/InstallAgent.zip", "--output", "@out/setup.run"}),
       "two payload members would be named InstallAgent.zip"},
      {"output folder missing", with({"--output", "@out/missing/setup.run"}),
       "cannot create a file in the output folder"},
      {"output folder not writable", with({"--output", "/proc/setup.run"}),
       "cannot create a file in the output folder"},
      {"output is a folder", with({"--output", "@in/folder"}), "it is a directory"},
      // Fails while reading, after the image and the bundle went out: the
      // temporary file must go away again.
      {"read error half way", with({"--add", "/proc/self/mem", "--output", "@out/setup.run"}),
       "cannot read /proc/self/mem"},
  };
  for (const RefusalCase& c : cases) {
    // Rewritten before each case, so every case starts with an older file under the output's name.
    ASSERT_TRUE(writeFile(outputs("setup.run"), "older installer"));
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      // "@in/" is four characters and "@out/" five, hence substr(4) and substr(5).
      if (argument.rfind("@in/", 0) == 0) arguments.push_back(inputs(argument.substr(4)));
      else if (argument.rfind("@out/", 0) == 0) arguments.push_back(outputs(argument.substr(5)));
      else arguments.push_back(argument);
    }
    const ProcessResult result = runMksetup(arguments);
    EXPECT_NE(result.exitCode, 0) << c.name;
    // Each refusal goes to stderr with the "mksetup: " prefix, and nothing goes to stdout.
    EXPECT_EQ(result.err.rfind("mksetup: ", 0), 0u) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.expectedError), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    // Exactly one entry, so no temporary file was left beside the output.
    EXPECT_EQ(testsupport::listDirectory(outputs("")), std::vector<std::string>{"setup.run"})
        << c.name;
    EXPECT_EQ(readFile(outputs("setup.run")), "older installer") << c.name;
  }
}

TEST_F(PackerTest, RefusesAnUnreadableInputAndAnUnwritableFolderWhenNotRoot) {
  // Root ignores permission bits, so neither refusal would happen.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  // Mode 0 makes the bundle unreadable; the error must carry the system's "Permission denied"
  // text.
  ASSERT_EQ(chmod(inputs("bundle.zip"), 0), 0);
  ProcessResult result = runMksetup(standardArguments(outputs("setup.run")));
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  // The bundle is readable again, so the second run can fail only on the folder.
  ASSERT_EQ(chmod(inputs("bundle.zip"), 0644), 0);
  // Mode 0555 removes write permission on the output folder, so no file can be created in it.
  ASSERT_EQ(chmod(outputs(""), 0555), 0);
  result = runMksetup(standardArguments(outputs("setup.run")));
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("cannot create a file in the output folder"), std::string::npos)
      << result.err;
  ASSERT_EQ(chmod(outputs(""), 0755), 0);
  // The folder is still empty, so neither refused run left an output or a temporary file.
  EXPECT_TRUE(testsupport::listDirectory(outputs("")).empty());
}

// Without --image the packer takes the setup image beside itself (build
// tree), else from ../libexec/qzbootstrap (installed tree).
TEST_F(PackerTest, FindsTheDefaultImageInBothLayouts) {
  const std::string program = readFile(mksetupPath());
  struct Layout {
    const char* name;
    const char* imageAt;  // relative to the layout's root; nullptr: none
  };
  // Build tree: the image at bin/setup beside bin/mksetup. Installed tree: the image at
  // libexec/qzbootstrap/setup, which is bin/../libexec/qzbootstrap/setup. The third layout has no
  // image at all.
  const Layout layouts[] = {{"build tree", "bin/setup"},
                            {"installed tree", "libexec/qzbootstrap/setup"},
                            {"no image", nullptr}};
  for (const Layout& layout : layouts) {
    testsupport::ScopedTempDir root;
    // Both folders exist in every layout, so only the image's presence differs.
    ASSERT_EQ(system(("mkdir -p '" + root.path() + "/bin' '" + root.path() +
                      "/libexec/qzbootstrap'").c_str()),
              0);
    // The packer runs from root/bin, so its two candidates are root/bin/setup and
    // root/bin/../libexec/qzbootstrap/setup.
    ASSERT_TRUE(writeFile(root.file("bin/mksetup"), program, 0755));
    if (layout.imageAt != nullptr) {
      // The image placed in the layout is a copy of the program itself.
      ASSERT_TRUE(writeFile(root.file(layout.imageAt), program, 0755));
    }
    const ProcessResult result =
        runProcess({root.file("bin/mksetup"), "--bundle", inputs("bundle.zip"), "--url", kUrl,
                    "--output", root.file("setup.run")});
    if (layout.imageAt == nullptr) {
      EXPECT_NE(result.exitCode, 0) << layout.name;
      EXPECT_NE(result.err.find("no --image given"), std::string::npos) << result.err;
      continue;
    }
    EXPECT_EQ(result.exitCode, 0) << layout.name << ": " << result.err;
    // The output starts with the program's bytes, so the image was found and copied.
    EXPECT_EQ(readFile(root.file("setup.run")).compare(0, program.size(), program), 0)
        << layout.name;
  }
}

}  // namespace
}  // namespace mksetup
