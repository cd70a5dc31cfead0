#include "startup/log/internal/latest_link.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace startup::log::internal {

namespace {

// True when leaf in dir is a symbolic link whose content is target.
bool linksTo(const base::Directory& dir, const std::string& leaf, const std::string& target) {
  std::string content(target.size() + 1, '\0');
  const ssize_t n = ::readlinkat(dir.Get(), leaf.c_str(), content.data(), content.size());
  return n >= 0 && static_cast<std::size_t>(n) == target.size() && content.starts_with(target);
}

// A new link holding target in dir, beside leaf under a name nobody else
// has.
base::Result<std::string> newLink(const base::Directory& dir, const std::string& leaf, const std::string& target,
                                  const std::string& linkPath) {
  return dir.MakeBeside(leaf, [&](const std::string& temp) {
    int r;
    do {
      r = ::symlinkat(target.c_str(), dir.Get(), temp.c_str());
    } while (r != 0 && errno == EINTR);
    return r == 0 ? base::Error() : base::Error::FromErrno("symlink", target + " " + linkPath);
  });
}

}  // namespace

// A link that already points at target is left alone: every start of a
// program on the same day finds it so, and replacing it would cost two
// changes of the directory.
base::Result<bool> forceCreateSymlinkAt(const base::Directory& dir, const std::string& leaf, const std::string& target,
                                        const std::string& linkPath) {
  if (linksTo(dir, leaf, target)) return {false, {}};
  auto [temp, err] = newLink(dir, leaf, target, linkPath);
  if (err) return {false, err};
  const base::Error renameErr = dir.Rename(temp, leaf);
  if (!renameErr) return {true, {}};
  // A directory stands at the name: an empty one is removed, as a link
  // must be at the name.
  const int why = renameErr.Errno();
  if ((why == EISDIR || why == ENOTEMPTY || why == EEXIST) && !dir.Remove(leaf, AT_REMOVEDIR) &&
      !dir.Rename(temp, leaf)) {
    return {true, {}};
  }
  dir.Remove(temp);
  const bool taken = why == EISDIR || why == ENOTEMPTY;
  return {false, base::Error::System("symlink", target + " " + linkPath, taken ? EEXIST : why)};
}

}  // namespace startup::log::internal
