#include "startup/log/internal/log_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "startup/base/dir_at.hpp"
#include "startup/base/path.hpp"

namespace startup::log::internal {

namespace {

// An absolute path opened from "/", a name at a time, as opening it would
// (its links followed), making what is missing when create is set.
base::Result<base::Fd> openByPath(const std::string& path, bool create, bool syncMade) {
  auto [top, err] = base::OpenFile("/", O_RDONLY | O_DIRECTORY);
  if (err) return {base::Fd(), err};
  return base::OpenDirAt(top.Get(), path, "/", {base::Links::Followed, create, 0777, syncMade});
}

bool deleted(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

}  // namespace

void LogDirectory::Open(std::string root, std::string anchor) {
  Close();
  root_ = std::move(root);
  anchorPath_.clear();
  fromAnchor_.clear();
  if (!anchor.empty() && base::RelativeBelow(anchor, root_, fromAnchor_)) anchorPath_ = std::move(anchor);
  if (auto [fd, err] = openRoot(false, false); !err) fd_ = std::move(fd);
}

void LogDirectory::Close() {
  fd_.Close();
  anchor_.Close();
}

base::Result<base::Fd> LogDirectory::openRoot(bool create, bool syncMade) {
  if (anchorPath_.empty()) return openByPath(root_, create, syncMade);
  if (!anchor_) {
    auto [fd, err] = base::OpenFile(anchorPath_, O_RDONLY | O_DIRECTORY);
    if (err) return {base::Fd(), err};
    anchor_ = std::move(fd);
  }
  return base::OpenDirAt(anchor_.Get(), fromAnchor_, anchorPath_, {base::Links::Trusted, create, 0777, syncMade});
}

base::Result<int> LogDirectory::Root(bool create, bool syncMade) {
  if (fd_ && !deleted(fd_.Get())) return {fd_.Get(), {}};
  auto [fd, err] = openRoot(create, syncMade);
  if (err) return {-1, err};
  fd_ = std::move(fd);
  return {fd_.Get(), {}};
}

base::Result<Place> LogDirectory::Locate(const std::string& path, bool create, bool syncMade) {
  Place p;
  p.name = base::Base(path);
  const std::string dir = base::Dir(path);
  if (!base::RelativeBelow(root_, dir, p.below)) {
    auto [fd, err] = openByPath(dir, create, syncMade);
    if (err) return {{}, err};
    p.outside = true;
    p.below = dir;
    p.owned = std::move(fd);
    p.dir = p.owned.Get();
    return {std::move(p), {}};
  }
  auto [root, err] = Root(create, syncMade);
  if (err) return {{}, err};
  if (p.below.empty()) {
    p.dir = root;
    return {std::move(p), {}};
  }
  auto [fd, belowErr] = base::OpenDirAt(root, p.below, root_, {base::Links::Refused, create, 0777, syncMade});
  if (belowErr) return {{}, belowErr};
  p.owned = std::move(fd);
  p.dir = p.owned.Get();
  return {std::move(p), {}};
}

void DirtyDirs::Add(Place& place) {
  if (!place.outside && place.below.empty()) {
    root_ = true;
    return;
  }
  const std::string key = (place.outside ? "" : "./") + place.below;
  if (std::any_of(others_.begin(), others_.end(), [&](const Dir& d) { return d.path == key; })) return;
  others_.push_back({key, std::move(place.owned)});
}

base::Error DirtyDirs::Sync(int root, const std::string& rootPath) {
  base::Error first;
  auto keep = [&](base::Error err) {
    if (!first) first = std::move(err);
  };
  if (root_ && root >= 0) keep(base::Sync(root, rootPath));
  for (const Dir& d : others_) {
    const std::string name = d.path.starts_with("./") ? base::Join({rootPath, d.path.substr(2)}) : d.path;
    keep(base::Sync(d.fd.Get(), name));
  }
  root_ = false;
  others_.clear();
  return first;
}

}  // namespace startup::log::internal
