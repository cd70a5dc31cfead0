/*
 * Finds the log files under a directory and keeps records of them ordered by modification time. A
 * path prefix and a suffix become a ScanRule, whose root is where the walk begins; the walk then
 * recurses through descriptors, testing each entry's path as text against the rule and appending
 * matches to the caller's vector. A directory or entry that cannot be read does not stop the walk:
 * the rest is still collected, and the first error is returned with a count of the others.
 */
#include "startup/log/log_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "startup/base/fd.hpp"
#include "startup/log/file_names.hpp"

namespace startup::log {

namespace {

std::int64_t mtimeOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct Named {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
  bool operator<(const Named& o) const { return name < o.name; }
};

// The names in the directory dir, sorted, without "." and "..".
base::Result<std::vector<Named>> namesIn(int dir, const std::string& path) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  // The stream takes over the descriptor it is given and closes it, so it gets one of its own; dir
  // stays open for the caller's fstatat and openat calls.
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return {{}, base::Error::FromErrno("open", path)};
  std::unique_ptr<DIR, Closer> d(fdopendir(own));
  if (!d) {
    ::close(own);
    return {{}, base::Error::FromErrno("open", path)};
  }
  std::vector<Named> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.push_back({std::string(n), e->d_type});
    errno = 0;
  }
  if (errno != 0) return {{}, base::Error::FromErrno("readdirent", path)};
  std::sort(names.begin(), names.end());
  return {std::move(names), {}};
}

// What one scan found, and what it could not read.
class Walk {
 public:
  Walk(const ScanRule& rule, std::vector<logFileInfo>& found) : rule_(rule), found_(found) {}

  void Dir(int dir, const std::string& path) {
    auto [names, err] = namesIn(dir, path);
    if (err) return failed(err);
    for (const Named& n : names) entry(dir, path == "/" ? "/" + n.name : path + "/" + n.name, n);
  }

  base::Error Result() const {
    // Three failures give the first one's text with "(and 2 more that could not be read)" and its
    // errno; no failure gives the empty error.
    if (failures_ <= 1) return first_;
    return base::Error::Coded(
        first_.Text() + " (and " + std::to_string(failures_ - 1) + " more that could not be read)", first_.Errno());
  }

 private:
  // Looks at an entry only when its name counts, or when it may be a
  // directory worth walking into.
  void entry(int dir, const std::string& path, const Named& n) {
    const bool counts = countsAsLogFile(rule_, path, n.name);
    const bool mayDescend = (n.type == DT_DIR || n.type == DT_UNKNOWN) && mayHoldLogFiles(rule_, path);
    if (!counts && !mayDescend) return;
    struct stat st {};
    if (::fstatat(dir, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) failed(base::Error::FromErrno("lstat", path));  // one that vanished is no failure
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (counts) found_.push_back({path, mtimeOf(st), fileIdOf(st)});
      return;
    }
    if (!mayHoldLogFiles(rule_, path)) return;
    int below;
    do {
      // O_NOFOLLOW makes the open fail if the directory was replaced by a symbolic link since the
      // fstatat, so the walk cannot be led out of the tree.
      below = ::openat(dir, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (below < 0 && errno == EINTR);
    if (below < 0) {
      if (errno != ENOENT) failed(base::Error::FromErrno("open", path));
      return;
    }
    base::Fd owned(below);
    Dir(below, path);
  }

  void failed(const base::Error& err) {
    if (failures_++ == 0) first_ = err;
  }

  const ScanRule& rule_;
  std::vector<logFileInfo>& found_;
  base::Error first_;
  int failures_ = 0;
};

}  // namespace

void logFiles::Sort() {
  // Stable, so records with equal times keep the order they had.
  std::stable_sort(files_.begin(), files_.end(),
                   [](const logFileInfo& a, const logFileInfo& b) { return a.MTime < b.MTime; });
}

// The list must not be empty: front() has no defined result then.
logFileInfo logFiles::PopFront() {
  logFileInfo f = std::move(files_.front());
  files_.pop_front();
  return f;
}

ScanRule scanRuleFor(const std::string& filePrefix, const std::string& fileSuffix, bool prefixIsDir) {
  if (prefixIsDir) return {filePrefix, filePrefix == "/" ? "/" : filePrefix + "/", fileSuffix};
  const std::size_t slash = filePrefix.rfind('/');
  if (slash == std::string::npos) return {".", filePrefix, fileSuffix};
  return {slash == 0 ? std::string("/") : filePrefix.substr(0, slash), filePrefix, fileSuffix};
}

// Any backup suffix is taken off before the suffix test, so that a backup of a ".log" file still
// matches ".log". An empty suffix admits every ending. Only the last name is tested for a leading
// dot, so files inside a hidden directory can count.
bool countsAsLogFile(const ScanRule& rule, const std::string& path, const std::string& name) {
  if (path == rule.prefix || name.starts_with('.')) return false;
  if (!rule.suffix.empty()) {
    std::string_view rest(path);
    rest.remove_suffix(backupSuffixLength(rest));
    if (!rest.ends_with(rule.suffix)) return false;
  }
  return path.starts_with(rule.prefix);
}

// True when dir lies under the prefix or on the way to it. For the prefix "/var/log/app", both
// "/var/log" and "/var/log/app-old" pass, while "/var/log/other" does not. The added slash keeps
// "/var/lo" from passing as a parent.
bool mayHoldLogFiles(const ScanRule& rule, const std::string& path) {
  const std::string dir = path.ends_with('/') ? path : path + "/";
  return dir.starts_with(rule.prefix) || rule.prefix.starts_with(dir);
}

base::Error scanLogFiles(int rootFd, const ScanRule& rule, std::vector<logFileInfo>& found) {
  Walk walk(rule, found);
  walk.Dir(rootFd, rule.root);
  return walk.Result();
}

}  // namespace startup::log
