/*
 * Opens directories and works on their entries through the *at system calls, each given the held
 * descriptor and an entry's name. Openings relative to a directory go through OpenAt, which
 * supplies close-on-exec and the EINTR retry. The two conditional operations look at an entry's
 * device and inode first and then hand over to Remove or Rename. MakeBeside yields an entry under
 * a temporary name, which a caller can then rename into place.
 */
#include "startup/base/directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "startup/base/temp_name.hpp"

namespace startup::base {

namespace {

// How many names a new entry is tried under.
constexpr int kMakeTries = 16;

}  // namespace

int OpenAt(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<Directory> Directory::Open(std::string path) {
  // Qualified because the member OpenFile would hide the free function here. On failure the
  // Directory is still built, around an empty Fd, so that it keeps its path.
  auto [fd, err] = base::OpenFile(path, O_RDONLY | O_DIRECTORY);
  return {Directory(std::move(fd), std::move(path)), err};
}

Result<Directory> Directory::Duplicate(int fd, std::string path) {
  // F_DUPFD_CLOEXEC sets close-on-exec in the same step, so a program started meanwhile by another
  // thread cannot inherit the copy. The caller still owns fd.
  Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return {{}, Error::FromErrno("dup", path)};
  return {Directory(std::move(own), std::move(path)), {}};
}

std::string Directory::PathOf(std::string_view name) const {
  // The root already ends in a slash: "/" and "etc" give "/etc", not "//etc", while "/var" and
  // "log" give "/var/log".
  std::string path = path_ == "/" ? "" : path_;
  path += '/';
  path += name;
  return path;
}

Result<Directory> Directory::OpenChild(const std::string& name) const {
  Fd fd(OpenAt(Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!fd) return {{}, Error::FromErrno("open", PathOf(name))};
  return {Directory(std::move(fd), PathOf(name)), {}};
}

Result<Fd> Directory::OpenFile(const std::string& name, int flags, mode_t mode) const {
  Fd fd(OpenAt(Get(), name.c_str(), flags, mode));
  if (!fd) return {Fd(), Error::FromErrno("open", name)};
  return {std::move(fd), {}};
}

Error Directory::Rename(const std::string& from, const std::string& to) const {
  if (::renameat(Get(), from.c_str(), Get(), to.c_str()) != 0) return Error::FromErrno("rename", from + " " + to);
  return {};
}

Error Directory::Remove(const std::string& name, int flags) const {
  if (::unlinkat(Get(), name.c_str(), flags) != 0) return Error::FromErrno("remove", name);
  return {};
}

Result<bool> Directory::RemoveIfSame(const std::string& name, EntryId id) const {
  struct stat st {};
  if (::fstatat(Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {false, Error::FromErrno("lstat", name)};
  // Device and inode are compared together, since an inode number is unique only within one file
  // system.
  if (EntryId{st.st_dev, st.st_ino} != id) return {false, {}};
  if (Error err = Remove(name)) return {false, err};
  return {true, {}};
}

Result<bool> Directory::RenameIfSame(const std::string& from, const std::string& to, std::optional<EntryId> id) const {
  struct stat st {};
  if (::fstatat(Get(), from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id && EntryId{st.st_dev, st.st_ino} != *id) {
    return {false, {}};
  }
  if (Error err = Rename(from, to)) return {false, err};
  return {true, {}};
}

Result<std::string> Directory::MakeBeside(const std::string& name,
                                          const std::function<Error(const std::string& temp)>& make) const {
  // Declared outside the loop so that the last EEXIST is still there to return when every try
  // found its name taken.
  Error err;
  for (int i = 0; i < kMakeTries; ++i) {
    std::string temp = TempNameFor(name);
    err = make(temp);
    if (!err) return {std::move(temp), {}};
    if (!err.Is(EEXIST)) break;
  }
  return {{}, err};
}

}  // namespace startup::base
