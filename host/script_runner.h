#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

#include "host/plugin_loader.h"

namespace hyxhost {

struct RunOptions {
  size_t maxPrintedValues;  // values shown per result before " ..."
};

/// Runs every line of `script` against the plug-in. An assigned result is
/// printed to `out` as "NAME = " + formatArray(...), or "NAME = (no result)"
/// when the plug-in stored none; unassigned results and statements ending in
/// ";" print nothing. A line that cannot be parsed or run gets
/// "line N: REASON" on `err` and the run goes on. Returns the number of
/// failed lines.
size_t runScript(const Plugin& plugin, std::istream& script, std::ostream& out,
                 std::ostream& err, const RunOptions& options);

}  // namespace hyxhost
