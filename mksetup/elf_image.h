#pragma once

#include <cstdint>
#include <string>

#include "mksetup/status.h"

namespace mksetup {

/// Checks that the open file `fd` is a program image a payload can be
/// appended to: a little-endian 64-bit ELF executable for x86-64 (ET_EXEC, or
/// ET_DYN with a PT_INTERP program header, i.e. a position-independent
/// executable rather than a shared library) whose section header table is the
/// last thing in the file. On success stores the image's length (which is
/// then the file's size) in `*imageSize`. `name` only appears in messages.
Status checkElfImage(int fd, const std::string& name, std::uint64_t* imageSize);

}  // namespace mksetup
