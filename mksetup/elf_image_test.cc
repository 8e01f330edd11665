/*
 * Runs checkElfImage on the freshly built mksetup binary and on variants made from it: cut short,
 * single header bytes patched, or data appended. It also runs it on a real shared library found at
 * run time and on a directory. Each variant is written to a temporary file and judged either by
 * the reported size or by a substring of the error message.
 */
#include "mksetup/elf_image.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/file_utils.h"
#include "testsupport/scoped_temp_dir.h"

namespace mksetup {
namespace {

// The shared object that provides zlib's crc32 to this test: a real library.
std::string zlibLibraryPath() {
  // dladdr maps the address of crc32 to the file of the loaded object that defines it. If that
  // fails, the empty result makes the test's assertion fail.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&crc32), &info) == 0 || info.dli_fname == nullptr)
    return "";
  return info.dli_fname;
}

// The descriptor is closed whatever the check returns.
Status checkFile(const std::string& path, std::uint64_t* size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::fromErrno(path);
  Status status = checkElfImage(fd, path, size);
  close(fd);
  return status;
}

struct ImageCase {
  const char* name;
  // Turns the real program image into the file under test.
  std::function<std::string(const std::string& image)> make;
  const char* expectedError;  // nullptr: accepted
};

// Only one byte changes. In a little-endian image that is the low byte of e_machine or e_type, and
// the original high bytes are 0, so the field takes the full new value (EM_AARCH64 and ET_REL both
// fit in a byte).
std::string patched(std::string image, std::size_t offset, unsigned char value) {
  image[offset] = static_cast<char>(value);
  return image;
}

TEST(ElfImageTest, AcceptsOnlyX86_64ExecutablesEndingAtTheirSectionTable) {
  const std::string image = testsupport::readFile(testsupport::binPath("mksetup"));
  ASSERT_GT(image.size(), 4096u);
  // "only the ELF magic" keeps 40 bytes, fewer than the 64-byte header but starting with the
  // magic, so it takes the truncated path. "the first half" cuts off the section header table at
  // the end of the file.
  const ImageCase cases[] = {
      {"the real program", [](const std::string& i) { return i; }, nullptr},
      {"a text file", [](const std::string&) { return std::string("#!/bin/sh\necho hi\n"); },
       "not an ELF file"},
      {"an empty file", [](const std::string&) { return std::string(); }, "not an ELF file"},
      {"only the ELF magic", [](const std::string& i) { return i.substr(0, 40); },
       "truncated ELF file"},
      {"the first half", [](const std::string& i) { return i.substr(0, i.size() / 2); },
       "no complete section header table"},
      {"32-bit class", [](const std::string& i) { return patched(i, EI_CLASS, ELFCLASS32); },
       "not a 64-bit ELF file"},
      {"big-endian", [](const std::string& i) { return patched(i, EI_DATA, ELFDATA2MSB); },
       "not a little-endian ELF file"},
      {"aarch64 machine",
       [](const std::string& i) { return patched(i, offsetof(Elf64_Ehdr, e_machine), EM_AARCH64); },
       "not built for x86-64"},
      {"relocatable object",
       [](const std::string& i) { return patched(i, offsetof(Elf64_Ehdr, e_type), ET_REL); },
       "not an executable"},
      {"a byte appended", [](const std::string& i) { return i + "x"; },
       "does not end at its section header table (1 bytes follow it)"},
      {"a payload appended", [](const std::string& i) { return i + std::string(5000, 'P'); },
       "may already carry a payload"},
  };
  testsupport::ScopedTempDir dir;
  for (const ImageCase& c : cases) {
    const std::string path = dir.file("image");
    ASSERT_TRUE(testsupport::writeFile(path, c.make(image)));
    std::uint64_t size = 0;
    const Status status = checkFile(path, &size);
    if (c.expectedError == nullptr) {
      EXPECT_TRUE(status.isOk()) << c.name << ": " << status.message();
      // The accepted image ends at its section table, so the reported size is the whole file's
      // length.
      EXPECT_EQ(size, image.size()) << c.name;
    } else {
      EXPECT_FALSE(status.isOk()) << c.name;
      EXPECT_NE(status.message().find(c.expectedError), std::string::npos)
          << c.name << ": " << status.message();
    }
  }
}

TEST(ElfImageTest, RefusesASharedLibraryAndADirectory) {
  // A shared library is ET_DYN without PT_INTERP. The directory fails the regular-file test before
  // any header is read.
  const std::string library = zlibLibraryPath();
  ASSERT_FALSE(library.empty());
  std::uint64_t size = 0;
  Status status = checkFile(library, &size);
  EXPECT_NE(status.message().find("a shared library, not an executable"), std::string::npos)
      << library << ": " << status.message();
  testsupport::ScopedTempDir dir;
  status = checkFile(dir.path(), &size);
  EXPECT_NE(status.message().find("not a regular file"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace mksetup
