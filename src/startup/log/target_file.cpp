#include "startup/log/target_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "startup/base/path.hpp"
#include "startup/base/temp_name.hpp"
#include "startup/log/append_lines.hpp"
#include "startup/log/open_log_file.hpp"
#include "startup/log/remove_recorded.hpp"
#include "startup/log/rotation.hpp"

namespace startup::log {

namespace {

std::int64_t secondOf(base::TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Renames the file leaf of dir to backup while leaf is still the file
// written (written): when that file was deleted from under the target and
// something else was put at its name since, that is left in place. name
// and backupPath name them in errors.
base::Error renameWritten(int dir, const std::string& leaf, const std::string& backup, std::optional<FileId> written,
                          const std::string& name, const std::string& backupPath) {
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && written && fileIdOf(st) != *written) {
    return base::Error::New("rename " + name + " " + backupPath + ": not the file being written, left in place");
  }
  if (::renameat(dir, leaf.c_str(), dir, backup.c_str()) != 0) {
    return base::Error::FromErrno("rename", name + " " + backupPath);
  }
  return {};
}

Presence presenceIn(int dir, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, base::Base(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

// Whether something other than a directory (or a link to one) stands at path.
bool isOtherThanDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The most bytes a name may have in dir.
std::size_t nameMax(int dir) {
  const long max = dir >= 0 ? ::fpathconf(dir, _PC_NAME_MAX) : -1;
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

}  // namespace

// A configured SymlinkName as the link is made: a relative one is taken
// from Directory when that is set (and from the working directory of each
// link's making otherwise).
std::string FileTarget::linkPathOf(const std::string& name) const {
  if (Directory.empty() || name.starts_with('/')) return name;
  return base::Join({Directory, name});
}

std::shared_ptr<FileTarget> NewFileTarget() {
  auto t = std::make_shared<FileTarget>();
  t->BackupCount = DefaultFileBackupCount;
  t->MaxBytes = DefaultFileMaxBytes;
  return t;
}

base::Error FileTarget::openOutput(const WriterPtr& errorWriter) {
  std::unique_lock l(mutex_);
  if (FileName.empty()) return base::Error::New("FileTarget.FileName must be set");
  timeFormat_.clear();
  openedFile_.clear();
  nameSecond_ = INT64_MIN;
  DatedName d = DateFormatFilename(FileName, Directory);
  filePrefix_ = d.prefix;
  fileSuffix_ = d.suffix;
  timeFormat_ = d.layout;
  pattern_ = d.pattern;
  dateAt_ = d.dateAt;
  prefixIsDir_ = d.prefixIsDir;
  if (d.err) return d.err;
  symlink_ = SymlinkName.empty() ? defaultSymlinkName(pattern_, dateAt_) : linkPathOf(SymlinkName);
  errWriter_ = errorWriter;
  logRoot_ = scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_).root;
  // A relative name is reached from Directory without following another
  // user's link; the path to an absolute one may hold links.
  std::string anchor;
  if (!Directory.empty() && !FileName.starts_with('/')) anchor = base::Abs(Directory).value;
  dir_.Open(logRoot_, anchor);
  if (!Rotate) return {};
  if (BackupCount < 0) return base::Error::New("FileTarget.BackupCount must be no less than 0");
  if (MaxBytes < 0) return base::Error::New("FileTarget.MaxBytes must be no less than 0");
  if (base::Error err = checkRotatable()) return err;
  recordOldLogs();
  return {};
}

// A file whose backups' names would not fit in a name of the file system
// would grow without bound: such a name is refused while it can be said
// once. The date is today's.
base::Error FileTarget::checkRotatable() {
  const std::string& name = getFileName();
  const std::size_t backupNameSize = base::Base(backupName(name, Now())).size();
  const std::size_t max = nameMax(dir_.Root(false).value);
  if (backupNameSize <= max) return {};
  return base::Error::New("FileTarget.FileName cannot rotate: the backups of " + name + " would have names of " +
                          std::to_string(backupNameSize) + " bytes, more than the " + std::to_string(max) +
                          " of a name");
}

// Takes the lines in segments; after each segment the rotation test runs
// as it would after that segment's last line alone. The lines wait in the
// target until a rotation is due, until they fill kFlushBytes, or until the
// dispatcher flushes; only lines of the open file wait.
void FileTarget::write(std::span<const Entry* const> lines) {
  if (openFileDeleted()) closeFile();  // what waits goes with the deleted file
  const bool severe =
      std::any_of(lines.begin(), lines.end(), [&](const Entry* e) { return SyncLevel.IsEnabled(e->Level); });
  for (std::size_t i = 0; i < lines.size();) {
    if (Fd() < 0) {
      if (base::Error err = beginFile()) {
        print("FileTarge write error: " + err.Text() + "\n");
        if (Rotate) rotate();
        ++i;
        continue;
      }
    }
    const SegmentRule rule{
        .bytes = fileBytes(), .maxBytes = MaxBytes, .rotate = Rotate, .dateChanged = getFileName() != openedFile_};
    const std::size_t end = segmentEnd(
        i, lines.size(), [&](std::size_t k) { return lines[k]->FormattedMessage.size() + 1; }, rule);
    std::size_t bytes = 0;
    for (std::size_t k = i; k < end; ++k) bytes += lines[k]->FormattedMessage.size() + 1;
    pending_.reserve(pending_.size() + bytes);  // a huge line is copied once, into a buffer of its size
    for (std::size_t k = i; k < end; ++k) {
      pending_ += lines[k]->FormattedMessage;
      pending_ += '\n';
    }
    pendingLines_ += end - i;
    i = end;
    if (Rotate && dueSwitch(getFileName(), openedFile_, fileBytes(), MaxBytes) != Switch::None) {
      writePending();
      rotate();
    } else if (pending_.size() >= kFlushBytes) {
      writePending();
    }
  }
  if (severe) {  // on the storage before anything else is written
    writePending();
    std::shared_lock l(mutex_);
    syncFileLocked();
  }
}

void FileTarget::syncFileLocked() {
  if (!syncing() || !fd_) return;
  if (base::Error err = base::DataSync(fd_.Get(), openedFile_)) printError(err);
}

void FileTarget::Sync() {
  std::shared_lock l(mutex_);
  syncFileLocked();
}

void FileTarget::closeOutput() {
  writePending();
  {
    std::unique_lock l(mutex_);
    syncFileLocked();
    closeFileWithoutLock();
  }
  dir_.Close();
}

void FileTarget::syncDirs() {
  if (dirty_.Empty()) return;
  if (!syncing()) {
    dirty_.Clear();
    return;
  }
  if (base::Error err = dirty_.Sync(dir_.Root(false).value, logRoot_)) printError(err);
}

std::int64_t FileTarget::fileBytes() const { return currentBytes_.load() + static_cast<std::int64_t>(pending_.size()); }

// Whether the open file has been deleted from under the target (its log
// directory removed to free space, say): lines written to it would be lost,
// and its space never freed while it stays open. Looked at once a second.
bool FileTarget::openFileDeleted() {
  const int fd = Fd();
  if (fd < 0) return false;
  const std::int64_t second = secondOf(Now());
  if (second == checkedSecond_) return false;
  checkedSecond_ = second;
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// One write of the lines waiting. What the disk refuses is lost in whole
// lines, each printed once; the lines kept count.
void FileTarget::writePending() {
  if (pending_.empty()) return;
  const Appended a = appendLines(Fd(), pending_, torn_);
  currentBytes_.fetch_add(static_cast<std::int64_t>(a.bytes));
  if (a.err) {
    const base::Error err = base::Error::System("write", openedFile_, a.err.Errno());
    for (std::size_t k = a.lines; k < pendingLines_; ++k) print("FileTarge write error: " + err.Text() + "\n");
  }
  pending_.clear();
  if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
  pendingLines_ = 0;
}

base::Result<std::size_t> FileTarget::Write(std::string_view bytes) {
  writePending();
  if (Fd() < 0) {
    if (base::Error err = createLogFile(getFileName(), {true})) return {0, err};
  }
  const Appended a = appendLines(Fd(), bytes, torn_);
  currentBytes_.fetch_add(static_cast<std::int64_t>(a.bytes));
  if (a.err) return {a.bytes, base::Error::System("write", openedFile_, a.err.Errno())};
  return {a.bytes, {}};
}

int FileTarget::Fd() const {
  std::shared_lock l(mutex_);
  return fd_.Get();
}

int FileTarget::CountFiles() const {
  std::lock_guard l(filesMu_);
  return logFiles_.Len();
}

void FileTarget::ClearFiles() {
  std::lock_guard l(filesMu_);
  logFiles_.Clear();
}

const std::string& FileTarget::getFileName() {
  if (dateAt_ == std::string::npos) return pattern_;
  const base::TimePoint now = Now();
  const std::int64_t second = secondOf(now);
  if (second != nameSecond_) {
    std::string date;
    base::AppendTime(date, base::ToLocal(now), timeFormat_);
    name_ = fillPattern(pattern_, dateAt_, date);
    nameSecond_ = second;
  }
  return name_;
}

void FileTarget::closeFile() {
  writePending();
  std::unique_lock l(mutex_);
  closeFileWithoutLock();
}

void FileTarget::closeFileWithoutLock() { fd_.Close(); }  // a closing error is of no use here

logFileInfo FileTarget::popFile() {
  std::lock_guard l(filesMu_);
  return logFiles_.PopFront();
}

void FileTarget::addRecord(const std::string& path, base::TimePoint t, std::optional<FileId> id) {
  std::lock_guard l(filesMu_);
  recordFile(logFiles_, {path, base::UnixNano(t), id}, BackupCount);
}

void FileTarget::setRecordedId(const std::string& path, FileId id) {
  std::lock_guard l(filesMu_);
  logFiles_.SetId(path, id);
}

void FileTarget::rotate() {
  const Switch due = dueSwitch(getFileName(), openedFile_, currentBytes_.load(), MaxBytes);
  if (due == Switch::None) return;
  const std::string name = getFileName();
  trimFor(name, 1);
  const base::TimePoint now = Now();
  if (due == Switch::Size) {
    moveToBackup(name, now);
  } else {
    addRecord(name, now, std::nullopt);  // createLogFile tells which file it is
  }
  if (base::Error err = createLogFile(name)) print("FileTarget was unable to create a log file: " + err.Text() + "\n");
}

// Closes the file being written (named name) and renames it to a backup
// named by the time now, which is recorded as the file just closed. A
// failed rename (another file at the name included) is printed and
// recorded all the same, as no file; when every backup name is taken,
// nothing is renamed or recorded. Either way the caller opens name again.
void FileTarget::moveToBackup(const std::string& name, base::TimePoint now) {
  auto [place, err] = dir_.Locate(name, false);
  if (err) {
    printError(base::Error::Wrap("rename " + name + ": ", err));
    return;
  }
  const int dir = place.dir;
  const std::optional<std::string> backup =
      uniqueBackupName(name, now, [dir](const std::string& p) { return presenceIn(dir, p); });
  if (!backup) {
    printError(base::Error::New("FileTarget found no free backup name for " + name));
    return;
  }
  std::optional<FileId> id;
  {
    std::unique_lock l(mutex_);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) == 0) id = fileIdOf(st);
    syncFileLocked();  // a backup never survives a power cut without its lines
    closeFileWithoutLock();
    if (base::Error renameErr = renameWritten(place.dir, place.name, base::Base(*backup), id, name, *backup)) {
      printError(renameErr);
      id.reset();
    } else {
      dirty_.Add(place);
    }
  }
  addRecord(*backup, now, id);
}

// Deletes the oldest recorded files until BackupCount - room remain,
// never name.
void FileTarget::trimFor(const std::string& name, long room) {
  std::vector<logFileInfo> doomed;
  {
    std::lock_guard l(filesMu_);
    doomed = trimRecords(logFiles_, BackupCount, name, room);
  }
  for (const logFileInfo& f : doomed) {
    if (base::Error err = removeRecorded(dir_.Root(false).value, logRoot_, f)) printError(err);
  }
}

// With no file open, the file of the current name is begun (or appended
// to) and recorded. It joins the files kept without a switch: only records
// beyond BackupCount are deleted first. So the first file after the
// opening scan joins the BackupCount files the scan kept, and the next
// switch trims; a file begun again without a switch (after a failed
// creation, a reopening, or its deletion from under the target) never
// makes more than BackupCount + 1.
base::Error FileTarget::beginFile() {
  const std::string name = getFileName();
  if (Rotate) trimFor(name, 0);
  return createLogFile(name, {true});
}

base::Error FileTarget::createLogFile(const std::string& name, std::initializer_list<bool> record) {
  std::unique_lock l(mutex_);
  closeFileWithoutLock();
  currentBytes_.store(0);
  base::Error err = openAndRecord(name, record.size() > 0 && *record.begin());
  if (!err && !DisableSymlink) makeLatestLink(name);
  syncDirs();  // what this switch changed, the backup's rename included
  return err;
}

base::Error FileTarget::openAndRecord(const std::string& name, bool record) {
  Place place;
  base::Result<OpenedLogFile> opened = openFile(name, place);
  if (opened.err) return base::Error::Wrap("FileTarget was unable to create a log file: ", opened.err);
  fd_ = std::move(opened.value.fd);
  openedFile_ = name;
  checkedSecond_ = secondOf(Now());
  torn_ = false;
  endTornLine(fd_.Get(), opened.value.st.st_size);  // left by a process killed in a write
  if (opened.value.created) dirty_.Add(place);
  const FileId id = fileIdOf(opened.value.st);
  if (record) {
    addRecord(name, Now(), id);
  } else {
    setRecordedId(name, id);
  }
  return {};
}

// Opens name where it lies below the log directory. When its directory is
// missing (the usual case has it), the directories are made first:
// 0777 reduced by the umask and never writable by others, so that no other
// local user can plant a link in place of a log file; each one made is
// synced into its parent when the target syncs.
base::Result<OpenedLogFile> FileTarget::openFile(const std::string& name, Place& place) {
  auto [found, err] = dir_.Locate(name, false);
  if (!err) {
    place = std::move(found);
    base::Result<OpenedLogFile> opened = openLogFile(place.dir, place.name, name);
    if (!opened.err.Is(ENOENT) && !opened.err.Is(ENOTDIR)) return opened;
  } else if (!err.Is(ENOENT) && !err.Is(ENOTDIR)) {
    return {{}, err};
  }
  auto [made, mkErr] = dir_.Locate(name, true, syncing());
  if (mkErr) {
    printError(mkErr);
    return {{}, base::Error::System("open", name, mkErr.Errno())};
  }
  place = std::move(made);
  return openLogFile(place.dir, place.name, name);
}

void FileTarget::recordOldLogs() {
  if (scaned_) return;
  scaned_ = true;
  std::vector<logFileInfo> found;
  base::Error err;
  if (auto [root, rootErr] = dir_.Root(false); !rootErr) {
    err = scanLogFiles(root, scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_), found);
  } else if (!isOtherThanDirectory(logRoot_)) {  // a plain file in its place holds no log files
    err = rootErr;
  }
  {
    std::lock_guard l(filesMu_);
    logFiles_.Clear();
    for (auto& f : found) logFiles_.Add(std::move(f));
    logFiles_.Sort();
  }
  if (err) printError(err);  // what could be read is trimmed all the same
  if (BackupCount <= 0) return;
  const int root = dir_.Root(false).value;
  while (CountFiles() > BackupCount) {
    if (base::Error rmErr = removeRecorded(root, logRoot_, popFile())) {
      printError(rmErr);
      return;
    }
  }
}

// Points the latest link at name. A link the target made anew is another
// file than the one the scan may have recorded at its path: the record
// follows it, so that the trimming deletes the link and nothing else.
void FileTarget::makeLatestLink(const std::string& name) {
  auto [place, err] = dir_.Locate(symlink_, false);
  if (err) {
    printError(base::Error::System("symlink", name + " " + symlink_, err.Errno() != 0 ? err.Errno() : ENOENT));
    return;
  }
  auto [changed, linkErr] = forceCreateSymlinkAt(place.dir, place.name, name, symlink_);
  if (linkErr) {
    printError(linkErr);
    return;
  }
  if (!changed) return;
  struct stat st {};
  if (::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) setRecordedId(symlink_, fileIdOf(st));
  dirty_.Add(place);
}

void FileTarget::print(std::string_view text) {
  if (errWriter_) errWriter_->Write(text);
}

void FileTarget::printError(const base::Error& err) { print(err.Text() + "\n"); }

namespace {

// True when leaf in dir is a symbolic link whose content is target.
bool linksTo(int dir, const std::string& leaf, const std::string& target) {
  std::string content(target.size() + 1, '\0');
  const ssize_t n = ::readlinkat(dir, leaf.c_str(), content.data(), content.size());
  return n >= 0 && static_cast<std::size_t>(n) == target.size() && content.starts_with(target);
}

// How many names a new link is tried under.
constexpr int kLinkTries = 16;

// A new link holding target in dir, under a name nobody else has.
base::Result<std::string> newLink(int dir, const std::string& leaf, const std::string& target,
                                  const std::string& linkPath) {
  for (int i = 0; i < kLinkTries; ++i) {
    std::string temp = base::TempNameFor(leaf);
    int r;
    do {
      r = ::symlinkat(target.c_str(), dir, temp.c_str());
    } while (r != 0 && errno == EINTR);
    if (r == 0) return {std::move(temp), {}};
    if (errno != EEXIST) break;
  }
  return {{}, base::Error::FromErrno("symlink", target + " " + linkPath)};
}

}  // namespace

// A link that already points at target is left alone: every start of a
// program on the same day finds it so, and replacing it would cost two
// changes of the directory.
base::Result<bool> forceCreateSymlinkAt(int dir, const std::string& leaf, const std::string& target,
                                        const std::string& linkPath) {
  if (linksTo(dir, leaf, target)) return {false, {}};
  auto [temp, err] = newLink(dir, leaf, target, linkPath);
  if (err) return {false, err};
  if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0) return {true, {}};
  // A directory stands at the name: an empty one is removed, as a link
  // must be at the name.
  const int renameErr = errno;
  if ((renameErr == EISDIR || renameErr == ENOTEMPTY || renameErr == EEXIST) &&
      ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0 && ::renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0) {
    return {true, {}};
  }
  ::unlinkat(dir, temp.c_str(), 0);
  const bool taken = renameErr == EISDIR || renameErr == ENOTEMPTY;
  return {false, base::Error::System("symlink", target + " " + linkPath, taken ? EEXIST : renameErr)};
}

base::Error ForceCreateSymlink(const std::string& target, const std::string& linkPath) {
  auto [dir, err] = base::OpenFile(base::Dir(linkPath), O_RDONLY | O_DIRECTORY);
  if (err) return base::Error::System("symlink", target + " " + linkPath, err.Errno());
  return forceCreateSymlinkAt(dir.Get(), base::Base(linkPath), target, linkPath).err;
}

}  // namespace startup::log
