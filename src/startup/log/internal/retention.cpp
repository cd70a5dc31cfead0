/*
 * Holds the retention decisions on the list of records, without touching a file or taking a lock:
 * the caller guards the list and deletes what trimRecords gives back.
 */
#include "startup/log/internal/retention.hpp"

#include <algorithm>

namespace startup::log::internal {

void logFiles::Sort() {
  std::stable_sort(files_.begin(), files_.end(),
                   [](const logFileInfo& a, const logFileInfo& b) { return a.MTime < b.MTime; });
}

logFileInfo logFiles::PopFront() {
  logFileInfo f = std::move(files_.front());
  files_.pop_front();
  return f;
}

std::vector<logFileInfo> trimRecords(logFiles& files, long backupCount, std::string_view current, long room) {
  std::vector<logFileInfo> doomed;
  if (backupCount <= 0) return doomed;
  // With 5 records, a backup count of 3 and room 1, n starts at 3 and 2 records remain.
  for (long n = files.Len() - backupCount + room; n > 0; --n) {
    logFileInfo f = files.PopFront();
    if (f.Path == current) {
      files.Add(std::move(f));
      if (files.Len() < 2) break;
      f = files.PopFront();
      // A second record of current goes back too; the round is spent, so the loop still ends.
      if (f.Path == current) {
        files.Add(std::move(f));
        continue;
      }
    }
    doomed.push_back(std::move(f));
  }
  return doomed;
}

void recordFile(logFiles& files, logFileInfo file, long backupCount) {
  if (backupCount <= 0) return;
  // The identity must be copied before Erase drops the old records.
  if (!file.Id) {
    for (int i = 0; i < files.Len(); ++i) {
      if (files.at(i).Path == file.Path && files.at(i).Id) file.Id = files.at(i).Id;
    }
  }
  files.Erase(file.Path);
  files.Add(std::move(file));
}

}  // namespace startup::log::internal
