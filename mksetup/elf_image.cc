/*
 * Checks that an open file is a 64-bit little-endian x86-64 ELF executable whose section header
 * table is the last thing in the file. checkElfImage goes through stat, the header read,
 * checkIdentity, a bounds check on the program header table, checkType (which calls hasInterpreter
 * to tell a position-independent executable from a shared library) and sectionTableEnd, and it
 * returns at the first failure. Every read goes through readAt at an absolute offset with pread,
 * so the descriptor's file position is never used or moved.
 */
#include "mksetup/elf_image.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace mksetup {
namespace {

// Reads exactly `size` bytes at `offset`; false on a short file or an error.
bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  // pread may return fewer bytes than asked, so the loop continues. A return of 0 at end of file
  // fails instead of looping forever.
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

Status checkIdentity(const Elf64_Ehdr& header, const std::string& name) {
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return Status::error(name + ": not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS64)
    return Status::error(name + ": not a 64-bit ELF file");
  if (header.e_ident[EI_DATA] != ELFDATA2LSB)
    return Status::error(name + ": not a little-endian ELF file");
  if (header.e_machine != EM_X86_64)
    return Status::error(name + ": not built for x86-64 (ELF machine " +
                         std::to_string(header.e_machine) + ")");
  return Status::ok();
}

// A position-independent executable names its program interpreter; a shared
// library of the same ELF type does not.
bool hasInterpreter(int fd, const Elf64_Ehdr& header) {
  // An entry size smaller than Elf64_Phdr means there is no interpreter, so such an ET_DYN image
  // is reported as a shared library.
  if (header.e_phentsize < sizeof(Elf64_Phdr)) return false;
  for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    if (!readAt(fd, &program, sizeof program, header.e_phoff + i * header.e_phentsize))
      return false;
    if (program.p_type == PT_INTERP) return true;
  }
  return false;
}

Status checkType(int fd, const Elf64_Ehdr& header, const std::string& name) {
  if (header.e_type == ET_EXEC) return Status::ok();
  if (header.e_type == ET_DYN && hasInterpreter(fd, header)) return Status::ok();
  if (header.e_type == ET_DYN)
    return Status::error(name + ": a shared library, not an executable");
  return Status::error(name + ": not an executable (ELF type " +
                       std::to_string(header.e_type) + ")");
}

// Where the section header table ends; 0 when the image has none or it is
// malformed. With 0 in e_shnum and a table present, the real count is kept in
// the first section header's sh_size (more than SHN_LORESERVE sections).
std::uint64_t sectionTableEnd(int fd, const Elf64_Ehdr& header) {
  // Anything other than the exact Elf64_Shdr entry size gives 0, which the caller reports as
  // malformed.
  if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) return 0;
  std::uint64_t count = header.e_shnum;
  if (count == 0) {
    Elf64_Shdr first;
    if (!readAt(fd, &first, sizeof first, header.e_shoff)) return 0;
    count = first.sh_size;
  }
  // The product may wrap before the check, but the division test rejects such counts before
  // tableSize is used, and the second test keeps the sum from wrapping.
  const std::uint64_t tableSize = count * sizeof(Elf64_Shdr);
  if (count > UINT64_MAX / sizeof(Elf64_Shdr) || header.e_shoff > UINT64_MAX - tableSize)
    return 0;
  return header.e_shoff + tableSize;
}

}  // namespace

Status checkElfImage(int fd, const std::string& name, std::uint64_t* imageSize) {
  struct stat info;
  if (fstat(fd, &info) != 0) return Status::fromErrno(name);
  if (!S_ISREG(info.st_mode)) return Status::error(name + ": not a regular file");
  Elf64_Ehdr header;
  // A file shorter than the 64-byte header fails this read. Re-reading only the magic separates a
  // cut-off ELF file, such as the first 40 bytes of an image, from any other short file.
  if (!readAt(fd, &header, sizeof header, 0)) {
    if (info.st_size >= SELFMAG && readAt(fd, &header, SELFMAG, 0) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0)
      return Status::error(name + ": truncated ELF file");
    return Status::error(name + ": not an ELF file");
  }
  if (Status status = checkIdentity(header, name); !status.isOk()) return status;
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  // Both factors are 16-bit fields, so the product fits easily in 64 bits.
  const std::uint64_t programTableSize =
      static_cast<std::uint64_t>(header.e_phnum) * header.e_phentsize;
  // The bound is written as a subtraction so that e_phoff plus the table size cannot wrap.
  if (header.e_phoff > fileSize || programTableSize > fileSize - header.e_phoff)
    return Status::error(name + ": truncated ELF file (program header table cut off)");
  // The program header table is known to lie inside the file before hasInterpreter reads its
  // entries.
  if (Status status = checkType(fd, header, name); !status.isOk()) return status;
  const std::uint64_t tableEnd = sectionTableEnd(fd, header);
  if (tableEnd == 0 || tableEnd > fileSize)
    return Status::error(name + ": truncated or malformed ELF file (no complete section header table)");
  // With one byte appended, fileSize - tableEnd is 1, so the message says "(1 bytes follow it)".
  if (tableEnd != fileSize)
    return Status::error(name + ": does not end at its section header table (" +
                         std::to_string(fileSize - tableEnd) +
                         " bytes follow it); it may already carry a payload");
  *imageSize = fileSize;
  return Status::ok();
}

}  // namespace mksetup
