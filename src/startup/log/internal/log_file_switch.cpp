#include "startup/log/internal/log_file_switch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

#include "startup/base/path.hpp"
#include "startup/log/internal/file_names.hpp"
#include "startup/log/internal/latest_link.hpp"
#include "startup/log/internal/open_log_file.hpp"
#include "startup/log/internal/rotation.hpp"

namespace startup::log::internal {

namespace {

// Renames the file leaf of dir to backup while leaf is still the file
// written (written): when that file was deleted from under the target and
// something else was put at its name since, that is left in place. name
// and backupPath name them in errors.
base::Error renameWritten(const base::Directory& dir, const std::string& leaf, const std::string& backup,
                          std::optional<FileId> written, const std::string& name, const std::string& backupPath) {
  std::optional<base::EntryId> id;
  if (written) id = base::EntryId{written->dev, written->ino};
  auto [renamed, err] = dir.RenameIfSame(leaf, backup, id);
  if (err) return base::Error::System("rename", name + " " + backupPath, err.Errno());
  if (!renamed) {
    return base::Error::New("rename " + name + " " + backupPath + ": not the file being written, left in place");
  }
  return {};
}

Presence presenceIn(int dir, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, base::Base(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

// The most bytes a name may have in dir.
std::size_t nameMax(int dir) {
  const long max = dir >= 0 ? ::fpathconf(dir, _PC_NAME_MAX) : -1;
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

// Opens name where it lies below the log directory. When its directory is
// missing (the usual case has it), the directories are made first:
// 0777 reduced by the umask and never writable by others, so that no other
// local user can plant a link in place of a log file; each one made is
// synced into its parent when syncMade is set.
base::Result<OpenedLogFile> openIn(LogDirectory& dir, const std::string& name, Place& place, bool syncMade,
                                   const Report& report) {
  auto [found, err] = dir.Locate(name, false);
  if (!err) {
    place = std::move(found);
    base::Result<OpenedLogFile> opened = openLogFile(place.Dir(), place.name, name);
    if (!opened.err.Is(ENOENT) && !opened.err.Is(ENOTDIR)) return opened;
  } else if (!err.Is(ENOENT) && !err.Is(ENOTDIR)) {
    return {{}, err};
  }
  auto [made, mkErr] = dir.Locate(name, true, syncMade);
  if (mkErr) {
    report(mkErr);
    return {{}, base::Error::System("open", name, mkErr.Errno())};
  }
  place = std::move(made);
  return openLogFile(place.Dir(), place.name, name);
}

}  // namespace

LogFileSwitch::LogFileSwitch(const std::function<base::TimePoint()>& now, Report report)
    : now_(now), report_(std::move(report)) {}

void LogFileSwitch::Open(const std::string& root, std::string anchor, int anchorFd, long backupCount) {
  dir_.Open(root, std::move(anchor), anchorFd);
  files_.Bind(dir_, backupCount, report_);
}

std::size_t LogFileSwitch::NameMax() { return nameMax(dir_.Root(false).dir.Get()); }

void LogFileSwitch::Scan(const ScanRule& rule) { files_.Scan(rule); }

// The steps of every switch, in order. The open file is synced before it
// becomes a backup, so that a backup never survives a power cut without
// its lines; the directories changed on the way (the backup's rename, a
// file made, the link replaced) are synced once each, at the end. The
// backup's place and name are found before the lock is taken.
base::Error LogFileSwitch::SwitchTo(const std::string& name, Cause cause, std::optional<long> room,
                                    const SwitchSettings& s) {
  if (room) files_.Trim(name, *room);
  const base::TimePoint now = cause == Cause::Begin ? base::TimePoint() : now_();
  std::optional<Backup> backup = cause == Cause::Size ? backupFor(name, now) : std::nullopt;
  std::unique_lock l(mutex_);
  if (backup && s.sync) syncFile();
  closeFile();
  if (backup) renameToBackup(*backup, name);
  recordLeft(name, cause, backup, now, s.backupCount);
  base::Error err = openFile(name, cause, s);
  if (!err && s.link) makeLatestLink(name, *s.link);
  syncDirs(s.sync);
  return err;
}

// Where the open file (named name) goes as a backup named by the time now,
// and which file it is. When name cannot be reached or every backup name
// is taken, that is reported and there is no backup: nothing is renamed or
// recorded, and the switch opens name again.
std::optional<LogFileSwitch::Backup> LogFileSwitch::backupFor(const std::string& name, base::TimePoint now) {
  auto [place, err] = dir_.Locate(name, false);
  if (err) {
    report_(base::Error::Wrap("rename " + name + ": ", err));
    return std::nullopt;
  }
  const int dir = place.Dir().Get();
  const std::optional<std::string> path =
      uniqueBackupName(name, now, [dir](const std::string& p) { return presenceIn(dir, p); });
  if (!path) {
    report_(base::Error::New("FileTarget found no free backup name for " + name));
    return std::nullopt;
  }
  Backup backup{std::move(place), *path, std::nullopt};
  struct stat st {};
  if (::fstat(fd_.Get(), &st) == 0) backup.id = fileIdOf(st);
  return backup;
}

// The caller holds the lock in either mode, or is the driving thread.
void LogFileSwitch::syncFile() {
  if (!fd_) return;
  if (base::Error err = base::DataSync(fd_.Get(), name_)) report_(err);
}

// A failed rename (another file at the name included) is reported, and the
// backup recorded all the same, as no file.
void LogFileSwitch::renameToBackup(Backup& backup, const std::string& name) {
  if (base::Error err =
          renameWritten(backup.place.Dir(), backup.place.name, base::Base(backup.path), backup.id, name, backup.path)) {
    report_(err);
    backup.id.reset();
  } else {
    dirty_.Add(backup.place);
  }
}

// The file left: a backup as the file just closed, a date's name as no
// file yet (its opening tells which file it is).
void LogFileSwitch::recordLeft(const std::string& name, Cause cause, const std::optional<Backup>& backup,
                               base::TimePoint now, long backupCount) {
  if (backup) {
    files_.Record({backup->path, base::UnixNano(now), backup->id}, backupCount);
  } else if (cause == Cause::Date) {
    files_.Record({name, base::UnixNano(now), std::nullopt}, backupCount);
  }
}

base::Error LogFileSwitch::openFile(const std::string& name, Cause cause, const SwitchSettings& s) {
  bytes_.store(0);
  Place place;
  base::Result<OpenedLogFile> opened = openIn(dir_, name, place, s.sync, report_);
  if (opened.err) return base::Error::Wrap("FileTarget was unable to create a log file: ", opened.err);
  fd_ = std::move(opened.value.fd);
  name_ = name;
  checkedSecond_ = std::chrono::floor<std::chrono::seconds>(now_());
  torn_ = false;
  endTornLine(fd_.Get(), opened.value.st.st_size);  // left by a process killed in a write
  if (opened.value.created) dirty_.Add(place);
  const FileId id = fileIdOf(opened.value.st);
  if (cause == Cause::Begin) {
    files_.Record({name, base::UnixNano(now_()), id}, s.backupCount);
  } else {
    files_.SetId(name, id);
  }
  return {};
}

// Points the latest link at name. A link made anew is another file than
// the one the scan may have recorded at its path: the record follows it,
// so that the trimming deletes the link and nothing else.
void LogFileSwitch::makeLatestLink(const std::string& name, const std::string& link) {
  auto [place, err] = dir_.Locate(link, false);
  if (err) {
    report_(base::Error::System("symlink", name + " " + link, err.Errno() != 0 ? err.Errno() : ENOENT));
    return;
  }
  auto [changed, linkErr] = forceCreateSymlinkAt(place.Dir(), place.name, name, link);
  if (linkErr) {
    report_(linkErr);
    return;
  }
  if (!changed) return;
  struct stat st {};
  if (::fstatat(place.Dir().Get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    files_.SetId(link, fileIdOf(st));
  }
  dirty_.Add(place);
}

void LogFileSwitch::syncDirs(bool sync) {
  if (dirty_.Empty()) return;
  if (!sync) {
    dirty_.Clear();
    return;
  }
  if (base::Error err = dirty_.Sync(dir_.Root(false).dir)) report_(err);
}

int LogFileSwitch::Fd() const {
  std::shared_lock l(mutex_);
  return fd_.Get();
}

void LogFileSwitch::ForgetName() {
  std::unique_lock l(mutex_);
  name_.clear();
}

Appended LogFileSwitch::Append(std::string_view lines) {
  const Appended a = appendLines(fd_.Get(), lines, torn_);
  bytes_.fetch_add(static_cast<std::int64_t>(a.bytes));
  return a;
}

bool LogFileSwitch::Deleted(base::TimePoint now) {
  if (!fd_) return false;
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  if (second == checkedSecond_) return false;
  checkedSecond_ = second;
  struct stat st {};
  return ::fstat(fd_.Get(), &st) == 0 && st.st_nlink == 0;
}

void LogFileSwitch::Sync() {
  std::shared_lock l(mutex_);
  syncFile();
}

void LogFileSwitch::CloseFile() {
  std::unique_lock l(mutex_);
  closeFile();
}

void LogFileSwitch::Close(bool sync) {
  {
    std::unique_lock l(mutex_);
    if (sync) syncFile();
    closeFile();
  }
  dir_.Close();
}

}  // namespace startup::log::internal
