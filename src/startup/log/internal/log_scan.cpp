#include "startup/log/internal/log_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "startup/base/dir_at.hpp"
#include "startup/log/internal/file_names.hpp"

namespace startup::log::internal {

namespace {

std::int64_t mtimeOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct Named {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
  bool counts;         // by its name
  bool operator<(const Named& o) const { return name < o.name; }
};

// The names in the directory dir worth a look, sorted: those the rule
// counts, and those that may be directories holding counted paths. The
// others cost no allocation and no system call of their own.
base::Result<std::vector<Named>> candidatesIn(const base::Directory& dir, const ScanRule& rule) {
  std::vector<Named> names;
  std::string child = dir.PathOf("");
  const std::size_t stem = child.size();
  base::Error err = base::EachEntry(dir, [&](std::string_view name, unsigned char type) {
    child.resize(stem);
    child += name;
    const bool counts = countsAsLogFile(rule, child, name);
    const bool mayDescend = (type == DT_DIR || type == DT_UNKNOWN) && mayHoldLogFiles(rule, child);
    if (counts || mayDescend) names.push_back({std::string(name), type, counts});
  });
  if (err) return {{}, err};
  std::sort(names.begin(), names.end());
  return {std::move(names), {}};
}

// What one scan found, and what it could not read.
class Walk {
 public:
  Walk(const ScanRule& rule, std::vector<logFileInfo>& found) : rule_(rule), found_(found) {}

  void Dir(const base::Directory& dir) {
    auto [names, err] = candidatesIn(dir, rule_);
    if (err) return failed(err);
    for (const Named& n : names) entry(dir, dir.PathOf(n.name), n);
  }

  base::Error Result() const {
    if (failures_ <= 1) return first_;
    return base::Error::Coded(
        first_.Text() + " (and " + std::to_string(failures_ - 1) + " more that could not be read)", first_.Errno());
  }

 private:
  // Looks at a candidate: a counted one is recorded, a directory walked
  // into when it may hold counted paths.
  void entry(const base::Directory& dir, const std::string& path, const Named& n) {
    struct stat st {};
    if (::fstatat(dir.Get(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) failed(base::Error::FromErrno("lstat", path));  // one that vanished is no failure
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (n.counts) found_.push_back({path, mtimeOf(st), fileIdOf(st)});
      return;
    }
    if (!mayHoldLogFiles(rule_, path)) return;
    auto [below, err] = dir.OpenChild(n.name);
    if (err) {
      if (!err.Is(ENOENT)) failed(err);
      return;
    }
    Dir(below);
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

ScanRule scanRuleFor(const std::string& filePrefix, const std::string& fileSuffix, bool prefixIsDir) {
  if (prefixIsDir) return {filePrefix, filePrefix == "/" ? "/" : filePrefix + "/", fileSuffix};
  const std::size_t slash = filePrefix.rfind('/');
  if (slash == std::string::npos) return {".", filePrefix, fileSuffix};
  return {slash == 0 ? std::string("/") : filePrefix.substr(0, slash), filePrefix, fileSuffix};
}

bool countsAsLogFile(const ScanRule& rule, std::string_view path, std::string_view name) {
  if (path == rule.prefix || name.starts_with('.')) return false;
  if (!rule.suffix.empty()) {
    std::string_view rest(path);
    rest.remove_suffix(backupSuffixLength(rest));
    if (!rest.ends_with(rule.suffix)) return false;
  }
  return path.starts_with(rule.prefix);
}

bool mayHoldLogFiles(const ScanRule& rule, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::string_view prefix = rule.prefix;
  // path + "/" begins with the prefix, or the prefix with path + "/".
  if (prefix.size() <= path.size()) return path.starts_with(prefix);
  return prefix.starts_with(path) && prefix[path.size()] == '/';
}

base::Error scanLogFiles(const base::Directory& root, const ScanRule& rule, std::vector<logFileInfo>& found) {
  Walk walk(rule, found);
  walk.Dir(root);
  return walk.Result();
}

}  // namespace startup::log::internal
