// Not API: part of the logging library's machinery, not installed.
// The file target's log directory: opened once per opening, the place every
// file operation of the target starts from, so that a directory on the way
// that someone swaps for a link after the opening changes nothing.
#pragma once

#include <string>
#include <vector>

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"

namespace startup::log::internal {

// Where a file lies: its directory and its own name.
struct Place {
  // The directory: the log directory itself, or owned.
  const base::Directory& Dir() const { return root != nullptr ? *root : owned; }

  const base::Directory* root = nullptr;  // the log directory, when the file lies in it
  base::Directory owned;                  // the directory otherwise, named by its path
  std::string below;                      // the directory's names below the log directory
  bool outside = false;                   // not below the log directory: reached by its path
  std::string name;                       // the file's own name
};

class LogDirectory {
 public:
  // The log directory, or why it could not be opened: then dir is not open
  // (and is named by the log directory's path all the same).
  struct Opened {
    const base::Directory& dir;
    base::Error err;
  };

  // Opens the log directory root (an absolute path). With an anchor (the
  // absolute path of a directory root lies below), root is reached from the
  // anchor a name at a time, following only links that root or this user
  // owns; the anchor is reached through a duplicate of anchorFd when the
  // caller holds it open already (it must stay open while the directory is
  // open), and opened by its path otherwise. Without an anchor, root is
  // opened by its path, links on it followed. A root that cannot be opened
  // now is not an error here: Root and Locate try again.
  void Open(const std::string& root, std::string anchor, int anchorFd = -1);
  void Close();
  const std::string& Path() const { return root_.Path(); }

  // The log directory. It is opened again when it is not open or was
  // deleted (made first when create is set; with syncMade, each directory
  // made is synced into its parent).
  Opened Root(bool create, bool syncMade = false);

  // Where path lies. Directories below the log directory are opened without
  // following links, and made when create is set. A path outside it (a
  // latest link configured elsewhere) is reached by its directory's path.
  base::Result<Place> Locate(const std::string& path, bool create, bool syncMade = false);

 private:
  base::Result<base::Fd> openRoot(bool create, bool syncMade);

  base::Directory root_;     // the log directory, named by its path
  base::Directory notOpen_;  // named as root_, never open: what Root gives on a failure
  base::Directory anchor_;   // named by its path, opened when root_ is
  int anchorFd_ = -1;        // the anchor as the caller holds it, or -1
  std::string fromAnchor_;   // root's names below the anchor
};

// Directories changed by a switch of files, synced together at its end so
// that each is synced once.
class DirtyDirs {
 public:
  // The directory of place changed; place gives up its directory.
  void Add(Place& place);
  // Syncs each directory once (the log directory through root, when it is
  // open) and forgets them; gives the first failure.
  base::Error Sync(const base::Directory& root);
  bool Empty() const { return !root_ && others_.empty(); }
  void Clear() {
    root_ = false;
    others_.clear();
  }

 private:
  // A directory other than the log directory itself.
  struct Dir {
    bool outside;      // reached by its path, not below the log directory
    std::string path;  // the names below the log directory, or its path
    base::Directory dir;
  };
  bool root_ = false;  // the log directory itself changed
  std::vector<Dir> others_;
};

}  // namespace startup::log::internal
