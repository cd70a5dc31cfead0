#include "startup/log/internal/remove_recorded.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "startup/base/fd.hpp"

namespace startup::log::internal {

namespace {

base::Error leftInPlace(const std::string& path) {
  return base::Error::New("remove " + path + ": not the file recorded, left in place");
}

// The names below root on the way to path, or nothing when path does not
// lie below root by plain names.
std::optional<std::vector<std::string>> namesBelow(const std::string& root, const std::string& path) {
  const std::string dir = root.ends_with('/') ? root : root + "/";
  if (!path.starts_with(dir)) return std::nullopt;
  std::vector<std::string> names;
  std::string_view rest(path);
  rest.remove_prefix(dir.size());
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string_view name = rest.substr(at, end - at);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.emplace_back(name);
    at = end + 1;
  }
  return names;
}

int openDirBelow(int dir, const std::string& name) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

base::Error removeRecorded(int rootFd, const std::string& root, const logFileInfo& file) {
  if (!file.Id) return {};
  const std::string& path = file.Path;
  const std::optional<std::vector<std::string>> names = namesBelow(root, path);
  if (!names) return leftInPlace(path);
  if (rootFd < 0) return base::Error::System("remove", path, EBADF);
  base::Fd dir;
  auto at = [&] { return dir ? dir.Get() : rootFd; };
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    base::Fd below(openDirBelow(at(), (*names)[i]));
    if (!below) return base::Error::FromErrno("remove", path);
    dir = std::move(below);
  }
  const std::string& last = names->back();
  struct stat st {};
  if (::fstatat(at(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return base::Error::FromErrno("remove", path);
  if (fileIdOf(st) != *file.Id) return leftInPlace(path);
  if (::unlinkat(at(), last.c_str(), 0) != 0) return base::Error::FromErrno("remove", path);
  return {};
}

}  // namespace startup::log::internal
