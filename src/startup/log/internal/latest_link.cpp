#include "startup/log/internal/latest_link.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "startup/base/temp_name.hpp"

namespace startup::log::internal {

namespace {

// True when leaf in dir is a symbolic link whose content is target.
bool linksTo(int dir, const std::string& leaf, const std::string& target) {
  std::string content(target.size() + 1, '\0');
  const ssize_t n = ::readlinkat(dir, leaf.c_str(), content.data(), content.size());
  return n >= 0 && static_cast<std::size_t>(n) == target.size() && content.starts_with(target);
}

// How many names a new link is tried under.
constexpr int kLinkTries = 16;

// A new link holding target in dir, under a name nobody else has.
base::Result<std::string> newLink(int dir, const std::string& leaf, const std::string& target,
                                  const std::string& linkPath) {
  for (int i = 0; i < kLinkTries; ++i) {
    std::string temp = base::TempNameFor(leaf);
    int r;
    do {
      r = ::symlinkat(target.c_str(), dir, temp.c_str());
    } while (r != 0 && errno == EINTR);
    if (r == 0) return {std::move(temp), {}};
    if (errno != EEXIST) break;
  }
  return {{}, base::Error::FromErrno("symlink", target + " " + linkPath)};
}

}  // namespace

// A link that already points at target is left alone: every start of a
// program on the same day finds it so, and replacing it would cost two
// changes of the directory.
base::Result<bool> forceCreateSymlinkAt(int dir, const std::string& leaf, const std::string& target,
                                        const std::string& linkPath) {
  if (linksTo(dir, leaf, target)) return {false, {}};
  auto [temp, err] = newLink(dir, leaf, target, linkPath);
  if (err) return {false, err};
  if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0) return {true, {}};
  // A directory stands at the name: an empty one is removed, as a link
  // must be at the name.
  const int renameErr = errno;
  if ((renameErr == EISDIR || renameErr == ENOTEMPTY || renameErr == EEXIST) &&
      ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0 && ::renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0) {
    return {true, {}};
  }
  ::unlinkat(dir, temp.c_str(), 0);
  const bool taken = renameErr == EISDIR || renameErr == ENOTEMPTY;
  return {false, base::Error::System("symlink", target + " " + linkPath, taken ? EEXIST : renameErr)};
}

}  // namespace startup::log::internal
