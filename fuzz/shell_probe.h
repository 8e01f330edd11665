#pragma once

// Runs a command string through the real system shell, for the differential
// fuzz targets: whatever our quoting produces is only right if sh agrees.

#include <optional>
#include <string>

namespace fuzz {

/// Runs `sh -c command` with LC_ALL=C, standard input from /dev/null and
/// standard error inherited, and returns what it wrote to standard output;
/// nothing when sh could not be started or did not exit with status 0.
/// `command` must not contain a NUL byte.
std::optional<std::string> runShCommand(const std::string& command);

/// How often the differential targets consult the real sh: every Nth input,
/// N taken from QZ_FUZZ_SH_EVERY when set, else `defaultEvery`. The replay
/// driver sets 1 so that every stored input is checked against sh.
bool shouldConsultSh(unsigned defaultEvery);

}  // namespace fuzz
