// File-system operations that give back an Error naming the operation and
// the path, with errno kept.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "startup/base/error.hpp"

namespace startup::base {

// Creates path and every missing parent with mode, reduced by the umask and
// never writable by others: the other-write bit is cleared whatever the
// umask, so that no other user can plant a link or a file in a directory
// the program made. An existing directory is fine and keeps its mode; an
// existing file of another kind is not.
Error MkdirAll(const std::string& path, mode_t mode);

// stat(2), following links.
Result<struct stat> Stat(const std::string& path);

}  // namespace startup::base
