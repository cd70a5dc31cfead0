/*
 * Publishes a child's process id by writing a temporary file and renaming it over the real name,
 * so a reader never meets a half-written number. If creating, writing, closing or renaming fails,
 * the old file is removed instead.
 */
#include "startup/supervisor/pid_file.hpp"

#include <fcntl.h>

#include <string>
#include <vector>

#include "startup/base/dir_at.hpp"
#include "startup/base/fd.hpp"
#include "startup/base/path.hpp"
#include "startup/base/temp_name.hpp"

namespace startup {

namespace {

// The names in dir that TempNameFor(name) may have given.
std::vector<std::string> leftoversOf(const base::Directory& dir, const std::string& name) {
  std::vector<std::string> found;
  base::EachEntry(dir, [&](std::string_view entry, unsigned char) {  // unreadable: nothing to remove
    if (base::IsTempNameOf(entry, name)) found.emplace_back(entry);
  });
  return found;
}

}  // namespace

PidFile::PidFile(const base::Directory& base, std::string relative, std::string name)
    : base_(base), relative_(std::move(relative)), name_(std::move(name)) {}

std::string PidFile::Path() const { return base::Join({base_.Path(), relative_, name_}); }

PidFile::Written PidFile::Write(pid_t pid) {
  const base::Result<base::Directory> opened = base::OpenDirAt(base_, relative_, {base::Links::Trusted, true});
  if (opened.err) return {opened.err, false};
  const base::Directory& dir = opened.value;
  if (!cleaned_) {
    // Reached only once the directory is open, so a failed open leaves the clean-up to the next
    // call.
    cleaned_ = true;
    for (const std::string& left : leftoversOf(dir, name_)) dir.Remove(left);
  }
  base::Fd fd;
  // The callback hands the open's error back to MakeBeside and keeps the descriptor in fd for the
  // write below.
  auto [temp, err] = dir.MakeBeside(name_, [&](const std::string& name) {
    auto [made, openErr] = dir.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    fd = std::move(made);
    return openErr;
  });
  if (!err) {
    err = base::WriteAll(fd.Get(), std::to_string(pid)).err;
    // Close runs even after a failed write, but its error counts only when there is no earlier
    // one.
    if (base::Error closeErr = fd.Close(); !err) err = closeErr;
    if (!err) err = dir.Rename(temp, name_);
    if (!err) return {};
    dir.Remove(temp);
  }
  // The previous pid file would name a process that is no longer the child.
  const bool removed = !dir.Remove(name_);
  return {base::Error::Wrap(Path() + ": ", err), removed};
}

}  // namespace startup
