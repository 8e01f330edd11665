/*
 * Tests the entity-tag helpers. captureEntityTag is fed lists of header lines as one libcurl
 * header pass, and each case checks what ends up in the 64-byte buffer and on standard error.
 * validatorPath's joining is pinned with a sample root. Storing and comparing the validator file
 * run in a fresh temp directory per test. Each table case starts from a zeroed buffer or a
 * rewritten file, so no case carries state into the next.
 */
#include "setup/download/entity_tag.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup {
namespace {

using Buffer = std::array<char, kEntityTagBufferSize>;

// Feeds the lines to the header function like one header pass; returns the
// captured text and what went to standard error.
struct Capture {
  std::string tag;
  std::string err;
};

// One zeroed buffer serves every line of a case, so a later match overwrites an earlier one and a
// refused line leaves it as it was; each call must report the whole line as consumed.
Capture captureLines(const std::vector<std::string>& lines) {
  Buffer buffer{};
  testing::internal::CaptureStderr();
  // Each line is taken by value because captureEntityTag needs a non-const char pointer.
  for (std::string line : lines) {
    const std::size_t consumed = captureEntityTag(line.data(), 1, line.size(), buffer.data());
    EXPECT_EQ(consumed, line.size()) << line;
  }
  Capture result;
  result.err = testing::internal::GetCapturedStderr();
  // The buffer is read as a C string, so the result ends at the first NUL.
  result.tag.assign(buffer.data());
  return result;
}

// "ETag: " + padding to make a whole header line of `length` bytes with CRLF.
std::string lineOfLength(std::size_t length) {
  std::string line = "ETag: \"";
  // The 7-byte opening plus the 3 closing bytes (quote, CR, LF) leave length - 10 padding bytes;
  // for example, length 63 gives 53 'a's.
  line += std::string(length - line.size() - 3, 'a');
  return line + "\"\r\n";
}

// Exact standard-error text written when a matching line does not fit the buffer.
const char kTooLong[] = "Internal Error: HTTP header data longer than expected\n";

TEST(CaptureEntityTagTest, CapturesTheLastMatchingLineWithoutItsLastByte) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string tag;
    std::string err;
  };
  // 63 bytes plus the terminating NUL fill the 64-byte buffer exactly, so 63 is the longest line
  // accepted and 64 the shortest refused; the accepted line loses its LF, leaving 62 bytes.
  const std::string line63 = lineOfLength(63);
  const std::string line64 = lineOfLength(64);
  // The 6-byte "ETag: " line loses its space just as other lines lose their LF; with a bare LF
  // ending no CR remains, so a CR appears in the tag only when the line ended in CRLF.
  const Case cases[] = {
      {"exact", {"HTTP/1.1 200 OK\r\n", "ETag: \"abc\"\r\n", "\r\n"}, "ETag: \"abc\"\r", ""},
      {"lower-case name kept", {"etag: \"abc\"\r\n"}, "etag: \"abc\"\r", ""},
      {"mixed case", {"eTAG: x\r\n"}, "eTAG: x\r", ""},
      {"weak tag as plain bytes", {"ETag: W/\"abc\"\r\n"}, "ETag: W/\"abc\"\r", ""},
      {"bare LF line end", {"ETag: \"abc\"\n"}, "ETag: \"abc\"", ""},
      {"no tag", {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"}, "", ""},
      {"name without the space", {"ETag:\"abc\"\r\n"}, "", ""},
      {"similar field", {"ETags: \"abc\"\r\n", "X-ETag: \"d\"\r\n"}, "", ""},
      {"shorter than the prefix", {"ETag:", "ETag", ""}, "", ""},
      {"prefix only", {"ETag: "}, "ETag:", ""},
      {"63 bytes with CRLF captured", {line63}, line63.substr(0, 62), ""},
      {"64 bytes with CRLF refused", {line64}, "", kTooLong},
      {"NUL inside ends the copy", {std::string("ETag: \"a\0b\"\r\n", 13)}, "ETag: \"a", ""},
      {"last match wins", {"ETag: \"one\"\r\n", "ETag: \"two\"\r\n"}, "ETag: \"two\"\r", ""},
      {"shorter later match clears the rest",
       {"ETag: \"longer-tag\"\r\n", "ETag: \"s\"\r\n"},
       "ETag: \"s\"\r",
       ""},
      {"too long keeps the earlier capture", {"ETag: \"one\"\r\n", line64}, "ETag: \"one\"\r",
       kTooLong},
  };
  for (const Case& c : cases) {
    const Capture got = captureLines(c.lines);
    EXPECT_EQ(got.tag, c.tag) << c.name;
    EXPECT_EQ(got.err, c.err) << c.name;
  }
}

TEST(CaptureEntityTagTest, CountsSizeTimesCount) {
  Buffer buffer{};
  std::string line = "ETag: \"ab\"\r\n";  // 12 bytes as 3 items of 4
  // The length is size times count, here 4 × 3 = 12, not either factor alone.
  EXPECT_EQ(captureEntityTag(line.data(), 4, 3, buffer.data()), 12u);
  EXPECT_STREQ(buffer.data(), "ETag: \"ab\"\r");
}

TEST(ValidatorPathTest, JoinsWithAnExtraSeparator) {
  // The root already ends in a slash and validatorPath adds another, so the result holds "//".
  EXPECT_EQ(validatorPath("/home/u/.kestrel/app_installer_cache/Q1187e/korvex7/"),
            "/home/u/.kestrel/app_installer_cache/Q1187e/korvex7//.validatestring");
}

class ValidatorFileTest : public ::testing::Test {
 protected:
  testsupport::ScopedTempDir dir_;
  // Trailing slash, matching the form in which a cache root is passed in.
  std::string root() const { return dir_.path() + "/"; }
  std::string file() const { return dir_.file(".validatestring"); }
};

TEST_F(ValidatorFileTest, ComparesTheFirstLineByteForByte) {
  struct Case {
    const char* name;
    std::string content;
    std::string tag;
    bool current;
  };
  // Only the text before the first LF is compared, so the CR, letter case and a W/ marker all
  // count; an empty tag is refused before the file is opened.
  const Case cases[] = {
      {"equal", "ETag: \"a\"\r", "ETag: \"a\"\r", true},
      {"LF after the tag", "ETag: \"a\"\r\nanything", "ETag: \"a\"\r", true},
      {"CR is part of the tag", "ETag: \"a\"", "ETag: \"a\"\r", false},
      {"letter case counts", "etag: \"a\"\r", "ETag: \"a\"\r", false},
      {"prefix of the tag", "ETag: \"a", "ETag: \"a\"\r", false},
      {"longer than the tag", "ETag: \"a\"\rx", "ETag: \"a\"\r", false},
      {"empty file", "", "ETag: \"a\"\r", false},
      {"empty tag never current", "", "", false},
      {"weak marker counts", "ETag: \"a\"\r", "ETag: W/\"a\"\r", false},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same file, replacing the previous case's content.
    ASSERT_TRUE(testsupport::writeFile(file(), c.content));
    EXPECT_EQ(isValidatorCurrent(root(), c.tag), c.current) << c.name;
  }
}

TEST_F(ValidatorFileTest, MissingFileIsNotCurrent) {
  EXPECT_FALSE(isValidatorCurrent(root(), "ETag: \"a\"\r"));
  // A root inside a directory that does not exist fails at stat, just like a missing file.
  EXPECT_FALSE(isValidatorCurrent(dir_.file("no/such/root/"), "ETag: \"a\"\r"));
}

TEST_F(ValidatorFileTest, StoresTheTagBytesExactlyAndReadsThemBack) {
  // Spaces, quotes and the CR are written raw and must read back unchanged.
  const std::string tag = "ETag: W/\"x y\"\r";
  storeValidator(root(), tag);
  EXPECT_EQ(testsupport::readFile(file()), tag);
  EXPECT_TRUE(isValidatorCurrent(root(), tag));

  storeValidator(root(), "ETag: \"b\"\r");  // replaced whole, not appended
  EXPECT_EQ(testsupport::readFile(file()), "ETag: \"b\"\r");
}

TEST_F(ValidatorFileTest, EmptyTagLeavesTheFileAlone) {
  // An empty tag returns before fopen, so no file is created and an existing one is not truncated.
  storeValidator(root(), "");
  EXPECT_FALSE(testsupport::pathExists(file()));
  ASSERT_TRUE(testsupport::writeFile(file(), "old"));
  storeValidator(root(), "");
  EXPECT_EQ(testsupport::readFile(file()), "old");
}

TEST_F(ValidatorFileTest, UnwritableRootIsIgnored) {
  // fopen fails inside a directory that does not exist, and storeValidator creates no directories.
  storeValidator(dir_.file("missing/"), "ETag: \"a\"\r");
  EXPECT_FALSE(testsupport::pathExists(dir_.file("missing")));
}

}  // namespace
}  // namespace setup
