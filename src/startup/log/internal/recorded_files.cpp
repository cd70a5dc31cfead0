/*
 * Keeps the recorded files' list behind a lock and deletes the files that retention gives up. Scan
 * fills the list once and Trim is called later; both hand over to trim, which takes records off
 * under the lock, then deletes and reports with it released, so that a report function calling
 * Count does not block on itself. Until Bind has given a directory, Scan and Trim return at once.
 */
#include "startup/log/internal/recorded_files.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "startup/log/internal/log_directory.hpp"
#include "startup/log/internal/remove_recorded.hpp"

namespace startup::log::internal {

namespace {

// Whether something other than a directory (or a link to one) stands at path.
bool isOtherThanDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void RecordedFiles::Bind(LogDirectory& dir, long backupCount, Report report) {
  dir_ = &dir;
  backupCount_ = backupCount;
  report_ = std::move(report);
}

void RecordedFiles::Scan(const ScanRule& rule) {
  if (scanned_ || dir_ == nullptr) return;
  // Set before the directory is opened, so a scan that fails is not tried again.
  scanned_ = true;
  auto [root, rootErr] = dir_->Root(false);
  if (rootErr && isOtherThanDirectory(root.Path())) rootErr = {};
  std::vector<logFileInfo> found;
  const base::Error err = rootErr ? rootErr : root ? scanLogFiles(root, rule, found) : base::Error();
  {
    std::lock_guard l(mu_);
    files_.Clear();
    for (auto& f : found) files_.Add(std::move(f));
    files_.Sort();
  }
  if (err) report_(err);  // what could be read is trimmed all the same
  // No file is current here and no room is kept: with a backup count of 3 and 5 files found, the 2
  // oldest go.
  trim(root, {}, 0);
}

void RecordedFiles::Trim(std::string_view current, long room) {
  if (dir_ != nullptr) trim(dir_->Root(false).dir, current, room);
}

void RecordedFiles::trim(const base::Directory& root, std::string_view current, long room) {
  std::vector<logFileInfo> doomed;
  {
    std::lock_guard l(mu_);
    doomed = trimRecords(files_, backupCount_, current, room);
  }
  // These records have left the list already, so a file that cannot be deleted is not tried again
  // at the next trim.
  for (const logFileInfo& f : doomed) {
    if (base::Error err = removeRecorded(root, f)) report_(err);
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
