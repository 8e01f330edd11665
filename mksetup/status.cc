/*
 * Builds a failure whose message ends with the current errno's text.
 */
#include "mksetup/status.h"

#include <cerrno>
#include <cstring>

namespace mksetup {

Status Status::fromErrno(const std::string& what) {
  return error(what + ": " + std::strerror(errno));
}

}  // namespace mksetup
