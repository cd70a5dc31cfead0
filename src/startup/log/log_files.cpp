#include "startup/log/log_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "startup/base/fs.hpp"
#include "startup/log/file_names.hpp"

namespace startup::log {

namespace {

std::int64_t mtimeOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The names in a directory, sorted, without "." and "..".
base::Result<std::vector<std::string>> namesIn(const std::string& dir) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> d(opendir(dir.c_str()));
  if (!d) return {{}, base::Error::FromErrno("open", dir)};
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  if (errno != 0) return {{}, base::Error::FromErrno("readdirent", dir)};
  std::sort(names.begin(), names.end());
  return {std::move(names), {}};
}

base::Error walk(const ScanRule& rule, const std::string& path, const std::string& name,
                 std::vector<logFileInfo>& found) {
  auto [st, err] = base::Lstat(path);
  if (err) return err;
  if (!S_ISDIR(st.st_mode)) {
    if (countsAsLogFile(rule, path, name)) found.push_back({path, mtimeOf(st), fileIdOf(st)});
    return {};
  }
  auto [names, dirErr] = namesIn(path);
  if (dirErr) return dirErr;
  for (const auto& n : names) {
    std::string child = path;
    if (child != "/") child += '/';
    child += n;
    if (base::Error e = walk(rule, child, n, found)) return e;
  }
  return {};
}

}  // namespace

void logFiles::Sort() {
  std::stable_sort(files_.begin(), files_.end(),
                   [](const logFileInfo& a, const logFileInfo& b) { return a.MTime < b.MTime; });
}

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

bool countsAsLogFile(const ScanRule& rule, const std::string& path, const std::string& name) {
  if (path == rule.prefix || name.starts_with('.')) return false;
  if (!rule.suffix.empty()) {
    std::string_view rest(path);
    rest.remove_suffix(backupSuffixLength(rest));
    if (!rest.ends_with(rule.suffix)) return false;
  }
  return path.starts_with(rule.prefix);
}

base::Error scanLogFiles(const ScanRule& rule, std::vector<logFileInfo>& found) {
  return walk(rule, rule.root, "", found);
}

}  // namespace startup::log
