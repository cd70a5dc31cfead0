#include "startup/base/dir_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace startup::base {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int openAt(int dirfd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One step of the walk: the directory name below dirfd. path names it in
// errors.
Result<Fd> step(int dirfd, const std::string& name, const std::string& path, const WalkOptions& o) {
  const int flags = o.links == Links::Followed ? kDirFlags : kDirFlags | O_NOFOLLOW;
  int fd = openAt(dirfd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && o.create) {
    if (::mkdirat(dirfd, name.c_str(), o.mode & ~S_IWOTH) == 0) {
      if (o.syncMade) Sync(dirfd, path);  // best effort: the directory is made either way
    } else if (errno != EEXIST) {
      return {Fd(), Error::FromErrno("mkdir", path)};
    }
    fd = openAt(dirfd, name.c_str(), flags);
  }
  if (fd >= 0) return {Fd(fd), {}};
  const int openErr = errno;
  // O_DIRECTORY with O_NOFOLLOW gives ENOTDIR for a link: look at what it is.
  struct stat st {};
  if ((openErr != ENOTDIR && openErr != ELOOP) || ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {Fd(), Error::System("open", path, openErr)};
  }
  if (!S_ISLNK(st.st_mode)) {  // a file of another kind at the name: no directory can be made there
    return {Fd(), Error::System(o.create ? "mkdir" : "open", path, ENOTDIR)};
  }
  if (o.links != Links::Trusted || !TrustedOwner(st.st_uid)) {
    return {
        Fd(),
        Error::Coded("open " + path + ": a link owned by user " + std::to_string(st.st_uid) + ", not followed", ELOOP)};
  }
  fd = openAt(dirfd, name.c_str(), kDirFlags);
  if (fd < 0) return {Fd(), Error::FromErrno("open", path)};
  return {Fd(fd), {}};
}

}  // namespace

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

Result<Fd> OpenDirAt(int dirfd, std::string_view relative, const std::string& where, const WalkOptions& options) {
  Fd dir(openAt(dirfd, ".", kDirFlags));
  if (!dir) return {Fd(), Error::FromErrno("open", where)};
  std::string path = where;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (path != "/") path += '/';
    path += name;
    if (name == "..") return {Fd(), Error::Coded("open " + path + ": a way up, not followed", EINVAL)};
    auto [next, err] = step(dir.Get(), name, path, options);
    if (err) return {Fd(), err};
    dir = std::move(next);
  }
  return {std::move(dir), {}};
}

Error EachEntry(int dir, const std::string& where,
                const std::function<void(std::string_view name, unsigned char type)>& each) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  const int own = openAt(dir, ".", kDirFlags);  // fdopendir takes it, and readdir moves its offset
  if (own < 0) return Error::FromErrno("open", where);
  std::unique_ptr<DIR, Closer> d(fdopendir(own));
  if (!d) {
    const Error err = Error::FromErrno("open", where);
    ::close(own);
    return err;
  }
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") each(name, e->d_type);
    errno = 0;
  }
  if (errno != 0) return Error::FromErrno("readdirent", where);
  return {};
}

bool RelativeBelow(std::string_view root, std::string_view path, std::string& relative) {
  if (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  if (path == root) {
    relative.clear();
    return true;
  }
  if (!path.starts_with(root)) return false;
  std::string_view rest = path.substr(root.size());
  if (root != "/") {
    if (!rest.starts_with('/')) return false;
    rest.remove_prefix(1);
  }
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string_view name = rest.substr(at, end - at);
    if (name.empty() || name == "." || name == "..") return false;
    at = end + 1;
  }
  relative = rest;
  return true;
}

}  // namespace startup::base
