// Not API: part of the logging library's machinery, not installed.
// The files a file target keeps for retention: what its opening scan
// found and what it made since, oldest first, and the deletion of the
// oldest beyond the count.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/log/internal/log_scan.hpp"
#include "startup/log/internal/retention.hpp"
#include "startup/log/log_files.hpp"

namespace startup::log::internal {

class LogDirectory;

// Where a failure is said; it is never returned, retention goes on.
using Report = std::function<void(const base::Error&)>;

// The records live on the target's dispatcher (and in Open); a lock of
// their own lets Count, Clear and PopFront be called from other threads.
// Files are deleted below the log directory only, and only while they are
// the very file recorded.
class RecordedFiles {
 public:
  // At each opening of the target: the log directory the files lie below
  // (which outlives this), how many files are kept, and where failures are
  // said. Until then nothing is deleted.
  void Bind(LogDirectory& dir, long backupCount, Report report);

  // The opening scan, once per target: records what rule counts below the
  // log directory, sorted by time, in place of what was recorded, and
  // trims them to the backup count. A log directory that cannot be opened
  // is reported, unless something other than a directory stands at its
  // path: that holds no files, and is no failure.
  void Scan(const ScanRule& rule);
  bool Scanned() const { return scanned_; }

  // Deletes the oldest records' files until the backup count - room
  // remain, never current (the file being written). A failure to delete
  // is reported, and the deleting goes on: one file that cannot be deleted
  // must not let every other old file stay. Nothing happens with a backup
  // count of 0.
  void Trim(std::string_view current, long room);

  // Records file as the newest (see recordFile).
  void Record(logFileInfo file, long backupCount);
  // The records of path name the file id from now on.
  void SetId(std::string_view path, FileId id);

  int Count() const;
  void Clear();
  // Takes the oldest record off; there must be one.
  logFileInfo PopFront();

 private:
  void trim(const base::Directory& root, std::string_view current, long room);

  LogDirectory* dir_ = nullptr;
  long backupCount_ = 0;
  Report report_;
  mutable std::mutex mu_;
  logFiles files_;
  bool scanned_ = false;
};

}  // namespace startup::log::internal
