#pragma once

#include <string>

namespace fuzz {

/// A private directory for the files a fuzz target writes, made on first use
/// under $TMPDIR (or /tmp) and removed with its contents at a normal exit.
/// libFuzzer ends a time-limited run with _Exit, which skips that removal, so
/// fuzz/run_fuzzers.sh points TMPDIR into a folder it removes itself.
const std::string& scratchDirectory();

}  // namespace fuzz
