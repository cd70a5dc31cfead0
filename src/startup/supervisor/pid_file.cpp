#include "startup/supervisor/pid_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "startup/base/dir_at.hpp"
#include "startup/base/fd.hpp"
#include "startup/base/path.hpp"
#include "startup/base/temp_name.hpp"

namespace startup {

namespace {

// How many names a new file is tried under before the write is given up.
constexpr int kTries = 16;

// A new file in dir under a name nobody else has, and that name.
base::Result<base::Fd> createBeside(int dir, const std::string& name, std::string& temp) {
  base::Error err;
  for (int i = 0; i < kTries; ++i) {
    temp = base::TempNameFor(name);
    int fd;
    do {
      fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return {base::Fd(fd), {}};
    err = base::Error::FromErrno("open", temp);
    if (errno != EEXIST) break;
  }
  return {base::Fd(), err};
}

// The names in dir that TempNameFor(name) may have given.
std::vector<std::string> leftoversOf(int dir, const std::string& name) {
  std::vector<std::string> found;
  base::EachEntry(dir, name, [&](std::string_view entry, unsigned char) {  // unreadable: nothing to remove
    if (base::IsTempNameOf(entry, name)) found.emplace_back(entry);
  });
  return found;
}

}  // namespace

PidFile::PidFile(int base, std::string basePath, std::string relative, std::string name)
    : base_(base), basePath_(std::move(basePath)), relative_(std::move(relative)), name_(std::move(name)) {}

std::string PidFile::Path() const { return base::Join({basePath_, relative_, name_}); }

PidFile::Written PidFile::Write(pid_t pid) {
  auto [dir, dirErr] = base::OpenDirAt(base_, relative_, basePath_, {base::Links::Trusted, true});
  if (dirErr) return {dirErr, false};
  if (!cleaned_) {
    cleaned_ = true;
    for (const std::string& left : leftoversOf(dir.Get(), name_)) ::unlinkat(dir.Get(), left.c_str(), 0);
  }
  std::string temp;
  auto [fd, err] = createBeside(dir.Get(), name_, temp);
  if (!err) {
    err = base::WriteAll(fd.Get(), std::to_string(pid)).err;
    if (base::Error closeErr = fd.Close(); !err) err = closeErr;
    if (!err && ::renameat(dir.Get(), temp.c_str(), dir.Get(), name_.c_str()) != 0) {
      err = base::Error::FromErrno("rename", temp + " " + name_);
    }
    if (!err) return {};
    ::unlinkat(dir.Get(), temp.c_str(), 0);
  }
  // The previous pid file would name a process that is no longer the child.
  const bool removed = ::unlinkat(dir.Get(), name_.c_str(), 0) == 0;
  return {base::Error::Wrap(Path() + ": ", err), removed};
}

}  // namespace startup
