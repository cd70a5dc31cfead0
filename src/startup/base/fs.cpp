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
  if (parent != path && parent != "." && parent != "/") {
    if (Error perr = MkdirAll(parent, mode)) return perr;
  }
  if (::mkdir(path.c_str(), mode & ~S_IWOTH) != 0) {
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

Result<struct stat> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {st, Error::FromErrno("lstat", path)};
  return {st, {}};
}

// unlink first; for a directory rmdir, whose reason is the one given back
// unless the path is no directory at all.
Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlinkErr = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  const int rmdirErr = errno;
  return Error::System("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return Error::System("rename", from + " " + to, errno);
}

Error Symlink(const std::string& target, const std::string& linkPath) {
  int r;
  do {
    r = ::symlink(target.c_str(), linkPath.c_str());
  } while (r != 0 && errno == EINTR);
  if (r == 0) return {};
  return Error::System("symlink", target + " " + linkPath, errno);
}

}  // namespace startup::base
