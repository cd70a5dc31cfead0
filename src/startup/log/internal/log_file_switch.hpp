// Not API: part of the logging library's machinery, not installed.
// The file target's files on the disk: the file being written, the log
// directory it lies in, the records retention keeps, and the switch from
// one file to the next, carried out durably in one place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/base/fd.hpp"
#include "startup/base/time_format.hpp"
#include "startup/log/internal/append_lines.hpp"
#include "startup/log/internal/log_directory.hpp"
#include "startup/log/internal/log_scan.hpp"
#include "startup/log/internal/recorded_files.hpp"
#include "startup/log/log_files.hpp"

namespace startup::log::internal {

// Why files switch: what becomes of the file left, and how the new one is
// recorded.
enum class Cause {
  Begin,  // no file is open: the new one is recorded as it is opened
  Size,   // the open file becomes a backup, recorded; the new one takes its name
  Date,   // the new name is recorded before it is opened; the file left stays
};

// The target's settings a switch follows, read at each switch.
struct SwitchSettings {
  long backupCount = 0;               // records a new record leaves; 0 keeps all
  bool sync = true;                   // files and directories are synced
  const std::string* link = nullptr;  // the latest link's path; none when null
};

// Threads. The target's driving thread (its dispatcher, or the thread that
// opens or closes it) makes every call but Fd, Sync and those of Records,
// which any thread may make: the lock guards the open file (its descriptor
// and name), held for writing while it is opened, closed or moved to its
// backup, for reading by Fd and Sync. No lock is held while bytes are
// appended. Bytes is atomic; the records keep a lock of their own.
class LogFileSwitch {
 public:
  // now is the target's clock, read at each use; report says what failed
  // and never stops the target.
  LogFileSwitch(const std::function<base::TimePoint()>& now, Report report);

  // Opens the log directory root, where every file operation starts (see
  // LogDirectory::Open), and binds the records to it and to backupCount.
  void Open(const std::string& root, std::string anchor, int anchorFd, long backupCount);
  // The most bytes a name may have in the log directory.
  std::size_t NameMax();
  // The opening scan, once: records the files rule counts and deletes the
  // oldest beyond the backup count of the opening. A plain file in the log
  // directory's place holds no log files: that is no failure.
  void Scan(const ScanRule& rule);
  RecordedFiles& Records() { return files_; }

  // Closes the open file and opens name, after the file left is made a
  // backup or recorded as cause says; points the latest link at name and
  // syncs the directories changed. With room, the oldest records are
  // deleted first until the opening's backup count - room remain. Failures
  // on the way are reported; the error is the opening's ("FileTarget was
  // unable to create a log file: ...").
  base::Error SwitchTo(const std::string& name, Cause cause, std::optional<long> room, const SwitchSettings& s);

  // The descriptor of the open file, or -1; from any thread.
  int Fd() const;
  // Whether a file is open; for the driving thread.
  bool IsOpen() const { return static_cast<bool>(fd_); }
  // The file open, or last opened.
  const std::string& Name() const { return name_; }
  // Forgets the name of the file last opened.
  void ForgetName();
  // Bytes appended to the open file since it was opened.
  std::int64_t Bytes() const { return bytes_.load(); }
  // Appends lines to the open file (see appendLines).
  Appended Append(std::string_view lines);
  // Whether the open file has been deleted from under the target (its log
  // directory removed to free space, say): lines written to it would be
  // lost, and its space never freed while it stays open. Looked at once a
  // second.
  bool Deleted(base::TimePoint now);
  // Makes what was written to the open file durable; from any thread.
  void Sync();
  void CloseFile();
  // The end of an open period: the file, synced when sync is set, and the
  // log directory are closed.
  void Close(bool sync);

 private:
  // A rename of the open file to its backup, found before the file closes.
  struct Backup {
    Place place;  // of the open file's name
    std::string path;
    std::optional<FileId> id;  // the file renamed; none when the rename failed
  };

  std::optional<Backup> backupFor(const std::string& name, base::TimePoint now);
  void syncFile();
  void closeFile() { fd_.Close(); }  // a closing error is of no use here
  void renameToBackup(Backup& backup, const std::string& name);
  void recordLeft(const std::string& name, Cause cause, const std::optional<Backup>& backup, base::TimePoint now,
                  long backupCount);
  base::Error openFile(const std::string& name, Cause cause, const SwitchSettings& s);
  void makeLatestLink(const std::string& name, const std::string& link);
  void syncDirs(bool sync);

  const std::function<base::TimePoint()>& now_;
  const Report report_;
  LogDirectory dir_;
  DirtyDirs dirty_;  // changed by the switch under way
  RecordedFiles files_;

  mutable std::shared_mutex mutex_;  // the open file: opening, closing, renaming
  base::Fd fd_;
  std::string name_;
  std::atomic<std::int64_t> bytes_{0};
  // The open file may end in part of a line that a full disk cut and that
  // could not be taken off: the next append ends it first.
  bool torn_ = false;
  // The second in which the open file was last seen to have a name.
  std::chrono::time_point<base::Clock, std::chrono::seconds> checkedSecond_ =
      std::chrono::time_point<base::Clock, std::chrono::seconds>::min();
};

}  // namespace startup::log::internal
