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

// stat(2) (following links) and lstat(2) (not following them).
Result<struct stat> Stat(const std::string& path);
Result<struct stat> Lstat(const std::string& path);

// Removes a file, a link or an empty directory.
Error Remove(const std::string& path);

Error Rename(const std::string& from, const std::string& to);

// Makes a symbolic link at linkPath whose content is target; retried when
// interrupted.
Error Symlink(const std::string& target, const std::string& linkPath);

}  // namespace startup::base
