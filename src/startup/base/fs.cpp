/*
 * Makes directory trees and looks up file status, with Stat telling MkdirAll whether a path is
 * already there.
 */
#include "startup/base/fs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "startup/base/path.hpp"

namespace startup::base {

Error MkdirAll(const std::string& path, mode_t mode) {
  auto [st, err] = Stat(path);
  if (!err) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::System("mkdir", path, ENOTDIR);
  }
  const std::string parent = Dir(path);
  // The recursion ends at an existing ancestor, "." or "/". With only /a present, "/a/b/c" makes
  // /a/b first and then c.
  if (parent != path && parent != "." && parent != "/") {
    if (Error perr = MkdirAll(parent, mode)) return perr;
  }
  if (::mkdir(path.c_str(), mode & ~S_IWOTH) != 0) {
    // Saved because the Stat below may overwrite errno before the error is built.
    const int e = errno;
    if (e == EEXIST) {  // made meanwhile by someone else: fine when it is a directory
      auto [now, nowErr] = Stat(path);
      if (!nowErr && S_ISDIR(now.st_mode)) return {};
    }
    return Error::System("mkdir", path, e);
  }
  return {};
}

Result<struct stat> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {st, Error::FromErrno("stat", path)};
  return {st, {}};
}

}  // namespace startup::base
