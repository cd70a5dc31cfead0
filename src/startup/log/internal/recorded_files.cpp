#include "startup/log/internal/recorded_files.hpp"

#include <utility>
#include <vector>

#include "startup/log/internal/remove_recorded.hpp"

namespace startup::log::internal {

void RecordedFiles::Scan(int root, const base::Error& rootErr, const std::string& rootPath, const ScanRule& rule,
                         long backupCount, const Report& report) {
  if (scanned_) return;
  scanned_ = true;
  std::vector<logFileInfo> found;
  const base::Error err = rootErr ? rootErr : root >= 0 ? scanLogFiles(root, rule, found) : base::Error();
  {
    std::lock_guard l(mu_);
    files_.Clear();
    for (auto& f : found) files_.Add(std::move(f));
    files_.Sort();
  }
  if (err) report(err);  // what could be read is trimmed all the same
  Trim(root, rootPath, backupCount, {}, 0, report);
}

void RecordedFiles::Trim(int root, const std::string& rootPath, long backupCount, std::string_view current, long room,
                         const Report& report) {
  std::vector<logFileInfo> doomed;
  {
    std::lock_guard l(mu_);
    doomed = trimRecords(files_, backupCount, current, room);
  }
  for (const logFileInfo& f : doomed) {
    if (base::Error err = removeRecorded(root, rootPath, f)) report(err);
  }
}

void RecordedFiles::Record(logFileInfo file, long backupCount) {
  std::lock_guard l(mu_);
  recordFile(files_, std::move(file), backupCount);
}

void RecordedFiles::SetId(std::string_view path, FileId id) {
  std::lock_guard l(mu_);
  files_.SetId(path, id);
}

int RecordedFiles::Count() const {
  std::lock_guard l(mu_);
  return files_.Len();
}

void RecordedFiles::Clear() {
  std::lock_guard l(mu_);
  files_.Clear();
}

logFileInfo RecordedFiles::PopFront() {
  std::lock_guard l(mu_);
  return files_.PopFront();
}

}  // namespace startup::log::internal
