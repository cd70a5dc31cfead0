/*
 * Keeps the log directory open and turns file paths into an open directory plus a leaf name. Open
 * makes a first try and drops its error; Root tries again through openRoot when there is no
 * descriptor or its directory is gone, and Locate goes through Root for paths at or below the log
 * directory. A Place may only point at root_, so it must not outlive the LogDirectory. DirtyDirs
 * collects the changed directories from such Places until Sync.
 */
#include "startup/log/internal/log_directory.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "startup/base/dir_at.hpp"
#include "startup/base/path.hpp"

namespace startup::log::internal {

namespace {

// An absolute path opened from "/", a name at a time, as opening it would
// (its links followed), making what is missing when create is set.
base::Result<base::Fd> openByPath(const std::string& path, bool create, bool syncMade) {
  auto [top, err] = base::Directory::Open("/");
  if (err) return {base::Fd(), err};
  auto [dir, walkErr] = base::OpenDirAt(top, path, {base::Links::Followed, create, 0777, syncMade});
  return {dir.TakeFd(), walkErr};
}

// An open descriptor outlives the removal of its directory, so only the link count of 0 shows it;
// a failed fstat counts as deleted too.
bool deleted(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

}  // namespace

void LogDirectory::Open(const std::string& root, std::string anchor, int anchorFd) {
  Close();
  root_ = base::Directory(base::Fd(), root);
  notOpen_ = base::Directory(base::Fd(), root);
  fromAnchor_.clear();
  anchorFd_ = -1;
  // An anchor that root does not lie below is dropped, and anchorFd with it: openRoot then goes by
  // the path.
  if (anchor.empty() || !base::RelativeBelow(anchor, root, fromAnchor_)) anchor.clear();
  if (!anchor.empty()) anchorFd_ = anchorFd;
  anchor_ = base::Directory(base::Fd(), std::move(anchor));
  if (auto [fd, err] = openRoot(false, false); !err) root_ = base::Directory(std::move(fd), root);
}

void LogDirectory::Close() {
  root_.Close();
  anchor_.Close();
}

base::Result<base::Fd> LogDirectory::openRoot(bool create, bool syncMade) {
  if (anchor_.Path().empty()) return openByPath(root_.Path(), create, syncMade);
  if (!anchor_) {
    auto [dir, err] =
        anchorFd_ >= 0 ? base::Directory::Duplicate(anchorFd_, anchor_.Path()) : base::Directory::Open(anchor_.Path());
    if (err) return {base::Fd(), err};
    anchor_ = std::move(dir);
  }
  auto [dir, err] = base::OpenDirAt(anchor_, fromAnchor_, {base::Links::Trusted, create, 0777, syncMade});
  return {dir.TakeFd(), err};
}

LogDirectory::Opened LogDirectory::Root(bool create, bool syncMade) {
  if (root_ && !deleted(root_.Get())) return {root_, {}};
  auto [fd, err] = openRoot(create, syncMade);
  // root_ may still hold the deleted directory here, so notOpen_ is given instead.
  if (err) return {notOpen_, err};
  root_ = base::Directory(std::move(fd), root_.Path());
  return {root_, {}};
}

base::Result<Place> LogDirectory::Locate(const std::string& path, bool create, bool syncMade) {
  Place p;
  p.name = base::Base(path);
  const std::string dir = base::Dir(path);
  // With root /var/log/app, /var/log/app/a/x.log gives the name x.log and below a; a file directly
  // in root leaves below empty.
  if (!base::RelativeBelow(root_.Path(), dir, p.below)) {
    auto [fd, err] = openByPath(dir, create, syncMade);
    if (err) return {{}, err};
    p.outside = true;
    p.below = dir;
    p.owned = base::Directory(std::move(fd), dir);
    return {std::move(p), {}};
  }
  const Opened root = Root(create, syncMade);
  if (root.err) return {{}, root.err};
  if (p.below.empty()) {
    p.root = &root.dir;
    return {std::move(p), {}};
  }
  auto [below, err] = base::OpenDirAt(root.dir, p.below, {base::Links::Refused, create, 0777, syncMade});
  if (err) return {{}, err};
  p.owned = std::move(below);
  return {std::move(p), {}};
}

void DirtyDirs::Add(Place& place) {
  if (place.root != nullptr) {
    root_ = true;
    return;
  }
  auto same = [&](const Dir& d) { return d.outside == place.outside && d.path == place.below; };
  if (std::any_of(others_.begin(), others_.end(), same)) return;
  // The descriptor moves out, so place.Dir() is of no use afterwards.
  others_.push_back({place.outside, place.below, std::move(place.owned)});
}

base::Error DirtyDirs::Sync(const base::Directory& root) {
  base::Error first;
  // A failure does not stop the remaining syncs, and the marks are cleared even then.
  auto keep = [&](base::Error err) {
    if (!first) first = std::move(err);
  };
  if (root_ && root) keep(root.Sync());
  for (const Dir& d : others_) keep(d.dir.Sync());
  root_ = false;
  others_.clear();
  return first;
}

}  // namespace startup::log::internal
