// An open directory as a value: its descriptor together with the path that
// messages name it by, and the operations on its entries that the
// libraries use, each one relative to the descriptor, so that a directory
// on the way that is swapped for a link after the opening changes nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/base/fd.hpp"

namespace startup::base {

// Which file an entry is: its device and inode, as opposed to whatever
// stands at its name later.
struct EntryId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const EntryId&) const = default;
};

// openat(2) with O_CLOEXEC added, retried when interrupted: the descriptor,
// or -1 with errno set. Every opening relative to a directory goes through
// it.
int OpenAt(int dir, const char* name, int flags, mode_t mode = 0);

class Directory {
 public:
  Directory() = default;
  // fd, a directory's descriptor or none, named path in messages.
  Directory(Fd fd, std::string path) noexcept : fd_(std::move(fd)), path_(std::move(path)) {}

  // The directory path, opened as it is (links on it followed):
  // "open <path>: <reason>", and then a directory that is not open, named
  // path all the same.
  static Result<Directory> Open(std::string path);
  // The directory of the descriptor fd, under a descriptor of its own
  // (close-on-exec), named path: "dup <path>: <reason>".
  static Result<Directory> Duplicate(int fd, std::string path);

  int Get() const noexcept { return fd_.Get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
  const std::string& Path() const noexcept { return path_; }
  // Gives the descriptor up to the caller; the path stays.
  Fd TakeFd() noexcept { return std::move(fd_); }
  Error Close() noexcept { return fd_.Close(); }

  // The path of the entry name: the directory's path, "/" and name.
  std::string PathOf(std::string_view name) const;

  // The directory name in this one, never through a link, named by
  // PathOf(name): "open <PathOf(name)>: <reason>", errno kept (ENOTDIR for
  // a link or another file at the name).
  Result<Directory> OpenChild(const std::string& name) const;
  // The file name in this one (see OpenAt): "open <name>: <reason>",
  // errno kept.
  Result<Fd> OpenFile(const std::string& name, int flags, mode_t mode = 0) const;
  // fsync(2) of the directory: "fsync <path>: <reason>".
  Error Sync() const { return base::Sync(Get(), path_); }

  // renameat(2) within the directory: "rename <from> <to>: <reason>".
  Error Rename(const std::string& from, const std::string& to) const;
  // unlinkat(2) with flags (0 or AT_REMOVEDIR): "remove <name>: <reason>".
  Error Remove(const std::string& name, int flags = 0) const;

  // Removes the entry name only while it is still the file id, looked at
  // without following a link: false, and nothing removed, when another file
  // stands there. A look or a removal that fails gives its error
  // ("lstat <name>: ", "remove <name>: "), errno kept.
  Result<bool> RemoveIfSame(const std::string& name, EntryId id) const;
  // Renames from to to unless another file than id stands at from (looked
  // at without following a link): then false, and nothing is renamed. With
  // no id, or when from cannot be looked at, the rename is tried (and says
  // why it fails).
  Result<bool> RenameIfSame(const std::string& from, const std::string& to, std::optional<EntryId> id) const;

  // Makes a new entry beside name under a temporary name nobody else has
  // (TempNameFor), for a rename over name afterwards: make makes the entry
  // at the name it is given, and is tried under another name while the one
  // it got is taken (EEXIST), 16 names at most. Gives the name made, or
  // make's last error.
  Result<std::string> MakeBeside(const std::string& name,
                                 const std::function<Error(const std::string& temp)>& make) const;

 private:
  Fd fd_;
  std::string path_;
};

}  // namespace startup::base
