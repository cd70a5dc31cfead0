// The file target: appends each admitted entry as one line to a file whose
// name may carry the local date, rotates a file that grows past MaxBytes
// into a timestamped backup, keeps a latest link pointing at the file being
// written, and deletes the oldest recorded files beyond BackupCount.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "startup/base/error.hpp"
#include "startup/base/fd.hpp"
#include "startup/base/time_format.hpp"
#include "startup/log/log_files.hpp"
#include "startup/log/target.hpp"

namespace startup::log {

namespace internal {
class LogFileSwitch;
struct SwitchSettings;
}  // namespace internal

// Read each time NewFileTarget runs.
inline int DefaultFileBackupCount = 30;
inline std::int64_t DefaultFileMaxBytes = 100 * 1024 * 1024;

// A SyncLevel that no line reaches: the target never syncs, neither after a
// line nor at a switch of files or its closing.
inline const Level SyncOff{-1};

// Threads. The core calls Open on the thread that opens it, while no
// dispatcher runs; Process and ProcessBatch on its dispatcher, one call at
// a time (the end-of-stream marker closes the file there); and Close on the
// thread that closes it, once the dispatcher is done. Everything the target
// does to its files (writing, rotating, trimming, creating) happens inside
// those calls, so the files themselves need no lock. Other threads may
// look: Fd and Sync take the lock of the open file (held for writing while
// it is opened, closed or moved to its backup; never while bytes are
// written), CountFiles and ClearFiles the records' own lock, and
// currentBytes is atomic (see internal::LogFileSwitch). openedFile and the
// resolved names change only on the dispatcher (or in Open); their
// accessors are for tests that call the target on one thread. Settings may
// change only before Open or while the core is closed.
//
// The target decides (the file's name, when to switch, how lines split
// into writes) and buffers the lines; internal::LogFileSwitch holds the
// open file, the log directory and the records, and carries out each
// switch of files. Every file operation starts from a descriptor of the
// log directory, taken at the opening: a directory on the path that is
// swapped for a link afterwards changes nothing.
//
// What survives a power cut: after a batch that holds a line at SyncLevel
// or more severe, the file is synced before anything else is written; the
// file is synced when the target closes and when Sync is called (log::Exit
// does), and before it becomes a backup; after a switch of files (a file
// made, renamed, or the latest link changed) the directories changed are
// synced, once each.
class FileTarget final : public FilteredTarget {
 public:
  FileTarget();
  ~FileTarget() override;

  // Settings.
  std::string FileName;  // a name or a pattern with "{date:<layout>}"
  // Where a relative FileName or SymlinkName is taken from; empty: the
  // working directory at the opening. Only FileName is read for the date
  // placeholder, so this may hold any characters.
  std::string Directory;
  // Directory as the caller holds it open already, or none: a relative
  // FileName is then reached from it (through a duplicate the target takes
  // at each opening) rather than by opening Directory again by its path,
  // which still names it in messages.
  base::Fd DirectoryFd;
  bool Rotate = true;
  long BackupCount = 0;       // recorded files that may remain, the current one included; 0 keeps all
  std::int64_t MaxBytes = 0;  // a file that grows beyond this is rotated; 0 rotates after every line
  std::string SymlinkName;    // the latest link; empty for the default next to the files
  bool DisableSymlink = false;
  // A line at this level or a more severe one is on the storage before the
  // target writes anything else; SyncOff turns every sync off.
  Level SyncLevel = LevelError;
  // The clock for file names, backups and records; tests may replace it.
  std::function<base::TimePoint()> Now = [] { return base::Clock::now(); };

  // Operations the target offers besides those of a Target.
  //
  // Appends bytes to the current file, creating it first when none is open.
  // Gives how many are in the file: on a failed write, those up to the end
  // of the last whole line (the rest is taken off again).
  base::Result<std::size_t> Write(std::string_view bytes);
  // The descriptor of the open file, or -1.
  int Fd() const;
  // Makes what was written to the open file durable; from any thread.
  void Sync() override;
  // Lines at SyncLevel are synced at once, and so handed over at once.
  Level UrgentLevel() const override { return SyncLevel; }
  // How many log files are recorded.
  int CountFiles() const;
  // Forgets the recorded files; no file is deleted.
  void ClearFiles();
  // Takes the oldest recorded file off the records; there must be one.
  logFileInfo popFile();
  // The opening scan (Open runs it once per target with Rotate on): records
  // the files of the target's naming already there and deletes the oldest
  // beyond BackupCount. Later calls do nothing.
  void recordOldLogs();

  // What Open resolved.
  const std::string& Pattern() const { return pattern_; }
  const std::string& timeFormat() const { return timeFormat_; }
  const std::string& symlink() const { return symlink_; }
  const std::string& openedFile() const;
  std::int64_t currentBytes() const;

 private:
  // Resolves FileName afresh, opens the log directory, fixes the latest
  // link's name, checks the rotation settings and, once per target,
  // records the log files already in the directory (deleting the oldest
  // beyond BackupCount). The file itself is created at the first line.
  base::Error openOutput(const WriterPtr& errorWriter) override;
  // Takes each entry's line and a line feed, rotating after a line when
  // due: the lines between two rotations reach the file in one write, and
  // the byte count and the rotation test stay exact per line. Lines wait
  // for the next flush, rotation, or kFlushBytes of them.
  void write(std::span<const Entry* const> lines) override;
  void flushOutput() override { writePending(); }
  // The end-of-stream marker writes what waits, syncs and closes the file
  // and the log directory.
  void closeOutput() override;

  // How many bytes of lines wait at most before they are written.
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  // A buffer that grew beyond this for a huge line is given back once that
  // line is written.
  static constexpr std::size_t kKeptCapacity = 1024 * 1024;

  // The name of the file that should be written now, or at now.
  const std::string& getFileName() { return getFileName(Now()); }
  const std::string& getFileName(base::TimePoint now);
  // After a line: switches files when the date changed or the file grew
  // beyond MaxBytes.
  void rotate();
  // With no file open, begins the file of the current name.
  base::Error beginFile();
  // Writes what waits and closes the file.
  void closeFile();
  void writePending();
  bool syncing() const { return SyncLevel.Int() >= 0; }
  internal::SwitchSettings switchSettings() const;
  base::Error checkRotatable();
  // The bytes of the open file: written and waiting.
  std::int64_t fileBytes() const;
  std::string linkPathOf(const std::string& name) const;

  std::string pattern_;
  std::size_t dateAt_ = std::string::npos;  // where the date goes in pattern_
  std::string timeFormat_;
  bool prefixIsDir_ = false;
  std::string filePrefix_;
  std::string fileSuffix_;
  std::string symlink_;
  // The open file, the log directory and the records.
  const std::unique_ptr<internal::LogFileSwitch> switch_;

  // Lines taken and not yet written, all for the open file.
  std::string pending_;
  std::size_t pendingLines_ = 0;

  // The current name, made again only when the second changes.
  std::int64_t nameSecond_ = INT64_MIN;
  std::string name_;
};

std::shared_ptr<FileTarget> NewFileTarget();

// Makes a symbolic link at linkPath holding target, replacing whatever
// stands at linkPath: the link is made under a new name beside it and
// renamed over linkPath, so that a reader finds the old link or the new one
// at every moment. What a rename cannot replace (an empty directory) is
// removed first. A link that holds target already is left as it is.
base::Error ForceCreateSymlink(const std::string& target, const std::string& linkPath);

}  // namespace startup::log
