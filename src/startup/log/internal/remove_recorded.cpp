/*
 * Goes down from the log directory to a recorded file, each directory opened from the one before,
 * and deletes the file by its last name if the identity still matches.
 */
#include "startup/log/internal/remove_recorded.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include "startup/base/dir_at.hpp"

namespace startup::log::internal {

namespace {

base::Error leftInPlace(const std::string& path) {
  return base::Error::New("remove " + path + ": not the file recorded, left in place");
}

}  // namespace

base::Error removeRecorded(const base::Directory& root, const logFileInfo& file) {
  // Comes before the checks of path and root, so a record without an identity is no error even
  // when root is not open.
  if (!file.Id) return {};
  const std::string& path = file.Path;
  std::string relative;
  if (!base::RelativeBelow(root.Path(), path, relative) || relative.empty()) return leftInPlace(path);
  if (!root) return base::Error::System("remove", path, EBADF);
  base::Directory below;  // the directory on the way reached last
  std::string_view rest = relative;
  // For a/b/c.log this opens a, then b from a, and leaves c.log in rest; a file directly in root
  // skips the loop.
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    auto [next, err] = (below ? below : root).OpenChild(std::string(rest.substr(0, slash)));
    if (err) return base::Error::System("remove", path, err.Errno());
    below = std::move(next);
  }
  const auto [removed, err] = (below ? below : root).RemoveIfSame(std::string(rest), {file.Id->dev, file.Id->ino});
  if (err) return base::Error::System("remove", path, err.Errno());
  if (!removed) return leftInPlace(path);
  return {};
}

}  // namespace startup::log::internal
