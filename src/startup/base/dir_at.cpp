#include "startup/base/dir_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "startup/base/path.hpp"

namespace startup::base {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The most links one walk follows, the kernel's limit for one path.
constexpr int kMaxLinks = 40;

// One walk's options, and the links it has followed so far.
struct Walk {
  const WalkOptions& options;
  int links = 0;
};

Result<Fd> walkNames(Fd dir, std::string_view names, std::string path, bool create, bool up, Walk& walk);

// The text of the link held by at (opened with O_PATH|O_NOFOLLOW): the
// text of that very link, whatever now stands at its name. path names it
// in errors.
Result<std::string> linkText(int at, const std::string& path) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(at, "", text, sizeof text);
  if (n < 0) return {"", Error::FromErrno("readlink", path)};
  if (static_cast<std::size_t>(n) == sizeof text) return {"", Error::System("readlink", path, ENAMETOOLONG)};
  return {std::string(text, static_cast<std::size_t>(n)), {}};
}

// The directory that text, a link's text, names: from "/" when it is
// absolute, else from dirfd, the directory that holds the link (whose path
// is parent). Nothing is made on the way: a link to a missing directory
// fails, as the kernel's mkdir does.
Result<Fd> follow(int dirfd, const std::string& parent, const std::string& text, Walk& walk) {
  const bool absolute = text.starts_with('/');
  Fd start(OpenAt(absolute ? AT_FDCWD : dirfd, absolute ? "/" : ".", kDirFlags));
  if (!start) return {Fd(), Error::FromErrno("open", absolute ? "/" : parent)};
  return walkNames(std::move(start), text, absolute ? "/" : parent, false, true, walk);
}

// What stands at name below dirfd when it could not be opened as a
// directory without following a link (openErr): a link is held open
// itself (O_PATH|O_NOFOLLOW), its owner checked and its text read from
// that one file, so that the directory reached is the one the checked link
// names even while links are swapped at the name.
Result<Fd> notADirectory(int dirfd, const std::string& name, const std::string& parent, const std::string& path,
                         int openErr, bool create, Walk& walk) {
  Fd at(OpenAt(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!at) return {Fd(), Error::FromErrno("open", path)};  // gone since
  struct stat st {};
  if (::fstat(at.Get(), &st) != 0) return {Fd(), Error::FromErrno("stat", path)};
  if (S_ISDIR(st.st_mode)) {  // a directory put there since
    Fd dir(OpenAt(at.Get(), ".", kDirFlags));
    if (!dir) return {Fd(), Error::FromErrno("open", path)};
    return {std::move(dir), {}};
  }
  if (!S_ISLNK(st.st_mode)) {  // a file of another kind at the name: no directory can be made there
    return {Fd(), Error::System(create ? "mkdir" : "open", path, ENOTDIR)};
  }
  const Links links = walk.options.links;
  if (links == Links::Followed) return {Fd(), Error::System("open", path, openErr)};  // it was followed
  if (links != Links::Trusted || !TrustedOwner(st.st_uid)) {
    return {
        Fd(),
        Error::Coded("open " + path + ": a link owned by user " + std::to_string(st.st_uid) + ", not followed", ELOOP)};
  }
  if (++walk.links > kMaxLinks) return {Fd(), Error::System("open", path, ELOOP)};
  auto [text, err] = linkText(at.Get(), path);
  if (err) return {Fd(), err};
  return follow(dirfd, parent, text, walk);
}

// One step of the walk: the directory name below dirfd, whose path is
// parent. path names it in errors.
Result<Fd> step(int dirfd, const std::string& name, const std::string& parent, const std::string& path, bool create,
                Walk& walk) {
  const WalkOptions& o = walk.options;
  const int flags = o.links == Links::Followed ? kDirFlags : kDirFlags | O_NOFOLLOW;
  int fd = OpenAt(dirfd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dirfd, name.c_str(), o.mode & ~S_IWOTH) == 0) {
      if (o.syncMade) Sync(dirfd, path);  // best effort: the directory is made either way
    } else if (errno != EEXIST) {
      return {Fd(), Error::FromErrno("mkdir", path)};
    }
    fd = OpenAt(dirfd, name.c_str(), flags);
  }
  if (fd >= 0) return {Fd(fd), {}};
  const int openErr = errno;
  // O_DIRECTORY with O_NOFOLLOW gives ENOTDIR for a link: look at what it is.
  if (openErr != ENOTDIR && openErr != ELOOP) return {Fd(), Error::System("open", path, openErr)};
  return notADirectory(dirfd, name, parent, path, openErr, create, walk);
}

// Walks names (separated by "/") from dir, whose path is path. A ".." is
// taken (the parent of the directory reached, never a link) only when up
// is set, and refused otherwise.
Result<Fd> walkNames(Fd dir, std::string_view names, std::string path, bool create, bool up, Walk& walk) {
  while (!names.empty()) {
    const std::size_t slash = names.find('/');
    const std::string name(names.substr(0, slash));
    names = slash == std::string_view::npos ? std::string_view() : names.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    const std::string parent = path;
    if (path != "/") path += '/';
    path += name;
    Fd next;
    if (name == "..") {
      if (!up) return {Fd(), Error::Coded("open " + path + ": a way up, not followed", EINVAL)};
      next = Fd(OpenAt(dir.Get(), "..", kDirFlags));
      if (!next) return {Fd(), Error::FromErrno("open", path)};
    } else {
      auto [fd, err] = step(dir.Get(), name, parent, path, create, walk);
      if (err) return {Fd(), err};
      next = std::move(fd);
    }
    dir = std::move(next);
  }
  return {std::move(dir), {}};
}

}  // namespace

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

Result<Directory> OpenDirAt(const Directory& from, std::string_view relative, const WalkOptions& options) {
  Fd dir(OpenAt(from.Get(), ".", kDirFlags));
  if (!dir) return {{}, Error::FromErrno("open", from.Path())};
  Walk walk{options};
  auto [fd, err] = walkNames(std::move(dir), relative, from.Path(), options.create, false, walk);
  if (err) return {{}, err};
  return {Directory(std::move(fd), Join({from.Path(), relative})), {}};
}

Error EachEntry(const Directory& dir, const std::function<void(std::string_view name, unsigned char type)>& each) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  const int own = OpenAt(dir.Get(), ".", kDirFlags);  // fdopendir takes it, and readdir moves its offset
  if (own < 0) return Error::FromErrno("open", dir.Path());
  std::unique_ptr<DIR, Closer> d(fdopendir(own));
  if (!d) {
    const Error err = Error::FromErrno("open", dir.Path());
    ::close(own);
    return err;
  }
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") each(name, e->d_type);
    errno = 0;
  }
  if (errno != 0) return Error::FromErrno("readdirent", dir.Path());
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
