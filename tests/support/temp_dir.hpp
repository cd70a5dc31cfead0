// A fresh directory for one test, removed with everything in it when the
// test ends, and the small file helpers that tests of on-disk behaviour
// need: writing, reading, listing, setting modification times, and pinning
// a file so that not even root can delete it.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace startup::testing {

// Sets or clears the immutable attribute of path. An immutable file cannot
// be removed or renamed, by root either; a directory made immutable keeps
// its entries. False when the file system or the process cannot do it.
inline bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

class TempDir {
 public:
  // The name holds no dot, so that rules looking for the last dot of a whole
  // path only see the dots a test puts there.
  TempDir() {
    char tmpl[] = "/tmp/startup-test-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    for (const auto& p : pinned_) SetImmutable(p, false);
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // The path of rel below the directory.
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Makes path impossible to delete until the directory is removed.
  bool Pin(const std::string& path) {
    if (!SetImmutable(path, true)) return false;
    pinned_.push_back(path);
    return true;
  }

 private:
  std::string path_;
  std::vector<std::string> pinned_;
};

// Writes text to path, creating missing parent directories.
inline void WriteText(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The whole content of a file, or nothing when it cannot be read.
inline std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether anything (a link included, even a dangling one) stands at path.
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The content of the symbolic link at path, or "" when it is none.
inline std::string LinkContent(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return "";
  return std::filesystem::read_symlink(path, ec).string();
}

// The regular files below dir at any depth, as paths relative to dir,
// sorted. Links are not followed and not listed.
inline std::vector<std::string> RegularFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      out.push_back(std::filesystem::relative(it->path(), dir, ec).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the modification time of path itself (of a link, not its target),
// in nanoseconds since the Unix epoch.
inline bool SetMTime(const std::string& path, std::int64_t nanos) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(nanos % 1'000'000'000);
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace startup::testing
