#pragma once

#include <cstddef>
#include <cstdint>

#include "blockread/element_type.h"
#include "host/hv.h"

namespace blockread {

/// The plug-in's one open file: a process-wide stdio stream opened for binary
/// reading, or none. It lives from one hyxFunction call to the next and is
/// not locked; the host calls the plug-in from one thread at a time. Every
/// operation but openFile and closeFile does nothing while no file is open.
/// Failures are not reported: a failed open leaves no file open, a failed
/// repositioning leaves the position, a short read leaves the rest of the
/// array as created (zero).

/// Closes the open file, if any, then opens `path` with mode "rb".
void openFile(const char* path);

/// Closes the open file, if any.
void closeFile();

bool hasOpenFile();

/// Moves the position by `offset` bytes (relative) or to `offset` (from start).
void seekBy(int64_t offset);
void seekTo(int64_t offset);

/// A new 1x1 uint64 array holding the position (-1 when the query fails, which
/// the array shows as its largest value); null without an open file or when
/// the array cannot be created. The caller owns it.
HvArray* tellPosition();

/// A new 1-by-count array of the type's class, filled by one read of `count`
/// elements straight into its storage; null without an open file or when the
/// host cannot create the array. The caller owns it.
HvArray* readBlock(const ElementType& type, size_t count);

}  // namespace blockread
