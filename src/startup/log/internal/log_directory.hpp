// Not API: part of the logging library's machinery, not installed.
// The file target's log directory: opened once per opening, the place every
// file operation of the target starts from, so that a directory on the way
// that someone swaps for a link after the opening changes nothing.
#pragma once

#include <string>
#include <vector>

#include "startup/base/error.hpp"
#include "startup/base/fd.hpp"

namespace startup::log::internal {

// Where a file lies: the descriptor of its directory and its own name.
struct Place {
  int dir = -1;          // the directory: the log directory's, or owned's
  base::Fd owned;        // the directory when it lies below the log directory
  std::string below;     // the directory's names below the log directory ("" for itself)
  bool outside = false;  // not below the log directory: reached by its path
  std::string name;      // the file's own name
};

class LogDirectory {
 public:
  // Opens the log directory root (an absolute path). With an anchor (the
  // absolute path of a directory root lies below), the anchor is opened by
  // its path and root is reached from it a name at a time, following only
  // links that root or this user owns; without one, root is opened by its
  // path, links on it followed. A root that cannot be opened now is not an
  // error here: Root and Locate try again.
  void Open(std::string root, std::string anchor);
  void Close();
  const std::string& Path() const { return root_; }

  // The log directory's descriptor. It is opened again when it is not open
  // or was deleted (made first when create is set; with syncMade, each
  // directory made is synced into its parent).
  base::Result<int> Root(bool create, bool syncMade = false);

  // Where path lies. Directories below the log directory are opened without
  // following links, and made when create is set. A path outside it (a
  // latest link configured elsewhere) is reached by its directory's path.
  base::Result<Place> Locate(const std::string& path, bool create, bool syncMade = false);

 private:
  base::Result<base::Fd> openRoot(bool create, bool syncMade);

  std::string root_;
  std::string anchorPath_;
  std::string fromAnchor_;  // root's names below the anchor
  base::Fd anchor_;
  base::Fd fd_;
};

// Directories changed by a switch of files, synced together at its end so
// that each is synced once.
class DirtyDirs {
 public:
  // The directory of place changed; place gives up its descriptor.
  void Add(Place& place);
  // Syncs each directory once (the log directory through root) and
  // forgets them; gives the first failure.
  base::Error Sync(int root, const std::string& rootPath);
  bool Empty() const { return !root_ && others_.empty(); }
  void Clear() {
    root_ = false;
    others_.clear();
  }

 private:
  struct Dir {
    std::string path;
    base::Fd fd;
  };
  bool root_ = false;
  std::vector<Dir> others_;
};

}  // namespace startup::log::internal
