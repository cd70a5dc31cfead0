#include "startup/log/target_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "startup/base/path.hpp"
#include "startup/log/internal/append_lines.hpp"
#include "startup/log/internal/file_names.hpp"
#include "startup/log/internal/latest_link.hpp"
#include "startup/log/internal/log_directory.hpp"
#include "startup/log/internal/open_log_file.hpp"
#include "startup/log/internal/recorded_files.hpp"
#include "startup/log/internal/rotation.hpp"

namespace startup::log {

using internal::Appended;
using internal::OpenedLogFile;
using internal::Place;
using internal::Presence;
using internal::SegmentRule;
using internal::Switch;

namespace {

std::int64_t secondOf(base::TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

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
base::Result<OpenedLogFile> openIn(internal::LogDirectory& dir, const std::string& name, Place& place, bool syncMade,
                                   const std::function<void(const base::Error&)>& report) {
  auto [found, err] = dir.Locate(name, false);
  if (!err) {
    place = std::move(found);
    base::Result<OpenedLogFile> opened = internal::openLogFile(place.Dir(), place.name, name);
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
  return internal::openLogFile(place.Dir(), place.name, name);
}

}  // namespace

// A configured SymlinkName as the link is made: a relative one is taken
// from Directory when that is set (and from the working directory of each
// link's making otherwise).
std::string FileTarget::linkPathOf(const std::string& name) const {
  if (Directory.empty() || name.starts_with('/')) return name;
  return base::Join({Directory, name});
}

FileTarget::FileTarget()
    : dir_(std::make_unique<internal::LogDirectory>()),
      dirty_(std::make_unique<internal::DirtyDirs>()),
      files_(std::make_unique<internal::RecordedFiles>()) {}

FileTarget::~FileTarget() = default;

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
  internal::DatedName d = internal::DateFormatFilename(FileName, Directory);
  filePrefix_ = d.prefix;
  fileSuffix_ = d.suffix;
  timeFormat_ = d.layout;
  pattern_ = d.pattern;
  dateAt_ = d.dateAt;
  prefixIsDir_ = d.prefixIsDir;
  if (d.err) return d.err;
  symlink_ = SymlinkName.empty() ? internal::defaultSymlinkName(pattern_, dateAt_) : linkPathOf(SymlinkName);
  errWriter_ = errorWriter;
  logRoot_ = internal::scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_).root;
  // A relative name is reached from Directory without following another
  // user's link; the path to an absolute one may hold links.
  std::string anchor;
  if (!Directory.empty() && !FileName.starts_with('/')) anchor = base::Abs(Directory).value;
  dir_->Open(logRoot_, anchor, DirectoryFd.Get());
  files_->Bind(*dir_, BackupCount, [this](const base::Error& err) { printError(err); });
  if (!Rotate) return {};
  if (BackupCount < 0) return base::Error::New("FileTarget.BackupCount must be no less than 0");
  if (MaxBytes < 0) return base::Error::New("FileTarget.MaxBytes must be no less than 0");
  if (base::Error err = checkRotatable()) return err;
  recordOldLogs();
  return {};
}

// A file whose backups' names would not fit in a name of the file system
// would grow without bound: such a name is refused while it can be said
// once. The date is the one that makes the longest name ("September" for
// a month's name), whatever today's: a name that fits in May must fit in
// September too. The name said keeps its date placeholder.
base::Error FileTarget::checkRotatable() {
  const base::TimePoint now = Now();
  std::string longest = pattern_, said = pattern_;
  if (dateAt_ != std::string::npos) {
    longest = internal::fillPattern(pattern_, dateAt_, base::WidestTime(timeFormat_, base::ToLocal(now)));
    said = internal::fillPattern(pattern_, dateAt_, "{date:" + timeFormat_ + "}");
  }
  const std::size_t backupNameSize = base::Base(internal::backupName(longest, now)).size();
  const std::size_t max = nameMax(dir_->Root(false).dir.Get());
  if (backupNameSize <= max) return {};
  return base::Error::New("FileTarget.FileName cannot rotate: the backups of " + said + " would have names of " +
                          std::to_string(backupNameSize) + " bytes, more than the " + std::to_string(max) +
                          " of a name");
}

// Takes the lines in segments; after each segment the rotation test runs
// as it would after that segment's last line alone. The lines wait in the
// target until a rotation is due, until they fill kFlushBytes, or until the
// dispatcher flushes; only lines of the open file wait. The clock is read
// once for the batch.
void FileTarget::write(std::span<const Entry* const> lines) {
  const base::TimePoint now = Now();
  if (openFileDeleted(now)) closeFile();  // what waits goes with the deleted file
  const bool severe =
      std::any_of(lines.begin(), lines.end(), [&](const Entry* e) { return SyncLevel.IsEnabled(e->Level); });
  for (std::size_t i = 0; i < lines.size();) {
    if (fdHere() < 0) {
      if (base::Error err = beginFile()) {
        print("FileTarge write error: " + err.Text() + "\n");
        if (Rotate) rotate();
        ++i;
        continue;
      }
    }
    const SegmentRule rule{
        .bytes = fileBytes(), .maxBytes = MaxBytes, .rotate = Rotate, .dateChanged = getFileName(now) != openedFile_};
    const std::size_t end = internal::segmentEnd(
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
    if (Rotate && internal::dueSwitch(getFileName(now), openedFile_, fileBytes(), MaxBytes) != Switch::None) {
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
  dir_->Close();
}

void FileTarget::syncDirs() {
  if (dirty_->Empty()) return;
  if (!syncing()) {
    dirty_->Clear();
    return;
  }
  if (base::Error err = dirty_->Sync(dir_->Root(false).dir)) printError(err);
}

std::int64_t FileTarget::fileBytes() const { return currentBytes_.load() + static_cast<std::int64_t>(pending_.size()); }

// Whether the open file has been deleted from under the target (its log
// directory removed to free space, say): lines written to it would be lost,
// and its space never freed while it stays open. Looked at once a second.
bool FileTarget::openFileDeleted(base::TimePoint now) {
  const int fd = fdHere();
  if (fd < 0) return false;
  const std::int64_t second = secondOf(now);
  if (second == checkedSecond_) return false;
  checkedSecond_ = second;
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// One write of the lines waiting. What the disk refuses is lost in whole
// lines, each printed once; the lines kept count.
void FileTarget::writePending() {
  if (pending_.empty()) return;
  const Appended a = internal::appendLines(fdHere(), pending_, torn_);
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
  const Appended a = internal::appendLines(Fd(), bytes, torn_);
  currentBytes_.fetch_add(static_cast<std::int64_t>(a.bytes));
  if (a.err) return {a.bytes, base::Error::System("write", openedFile_, a.err.Errno())};
  return {a.bytes, {}};
}

int FileTarget::Fd() const {
  std::shared_lock l(mutex_);
  return fd_.Get();
}

int FileTarget::CountFiles() const { return files_->Count(); }

void FileTarget::ClearFiles() { files_->Clear(); }

const std::string& FileTarget::getFileName(base::TimePoint now) {
  if (dateAt_ == std::string::npos) return pattern_;
  const std::int64_t second = secondOf(now);
  if (second != nameSecond_) {
    std::string date;
    base::AppendTime(date, base::ToLocal(now), timeFormat_);
    name_ = internal::fillPattern(pattern_, dateAt_, date);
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

logFileInfo FileTarget::popFile() { return files_->PopFront(); }

void FileTarget::addRecord(const std::string& path, base::TimePoint t, std::optional<FileId> id) {
  files_->Record({path, base::UnixNano(t), id}, BackupCount);
}

void FileTarget::rotate() {
  const Switch due = internal::dueSwitch(getFileName(), openedFile_, currentBytes_.load(), MaxBytes);
  if (due == Switch::None) return;
  const std::string name = getFileName();
  trimFor(name, 1);
  const base::TimePoint now = Now();
  if (due == Switch::Size) {
    moveToBackup(name, now);
  } else {
    addRecord(name, now, std::nullopt);  // createLogFile tells which file it is
  }
  // The error's text begins "FileTarget was unable to create a log file: ".
  if (base::Error err = createLogFile(name)) printError(err);
}

// Closes the file being written (named name) and renames it to a backup
// named by the time now, which is recorded as the file just closed. A
// failed rename (another file at the name included) is printed and
// recorded all the same, as no file; when every backup name is taken,
// nothing is renamed or recorded. Either way the caller opens name again.
void FileTarget::moveToBackup(const std::string& name, base::TimePoint now) {
  auto [place, err] = dir_->Locate(name, false);
  if (err) {
    printError(base::Error::Wrap("rename " + name + ": ", err));
    return;
  }
  const int dir = place.Dir().Get();
  const std::optional<std::string> backup =
      internal::uniqueBackupName(name, now, [dir](const std::string& p) { return presenceIn(dir, p); });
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
    if (base::Error renameErr = renameWritten(place.Dir(), place.name, base::Base(*backup), id, name, *backup)) {
      printError(renameErr);
      id.reset();
    } else {
      dirty_->Add(place);
    }
  }
  addRecord(*backup, now, id);
}

// Deletes the oldest recorded files until BackupCount - room remain,
// never name.
void FileTarget::trimFor(const std::string& name, long room) { files_->Trim(name, room); }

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
  base::Result<OpenedLogFile> opened =
      openIn(*dir_, name, place, syncing(), [this](const base::Error& err) { printError(err); });
  if (opened.err) return base::Error::Wrap("FileTarget was unable to create a log file: ", opened.err);
  fd_ = std::move(opened.value.fd);
  openedFile_ = name;
  checkedSecond_ = secondOf(Now());
  torn_ = false;
  internal::endTornLine(fd_.Get(), opened.value.st.st_size);  // left by a process killed in a write
  if (opened.value.created) dirty_->Add(place);
  const FileId id = fileIdOf(opened.value.st);
  if (record) {
    addRecord(name, Now(), id);
  } else {
    files_->SetId(name, id);
  }
  return {};
}

void FileTarget::recordOldLogs() { files_->Scan(internal::scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_)); }

// Points the latest link at name. A link the target made anew is another
// file than the one the scan may have recorded at its path: the record
// follows it, so that the trimming deletes the link and nothing else.
void FileTarget::makeLatestLink(const std::string& name) {
  auto [place, err] = dir_->Locate(symlink_, false);
  if (err) {
    printError(base::Error::System("symlink", name + " " + symlink_, err.Errno() != 0 ? err.Errno() : ENOENT));
    return;
  }
  auto [changed, linkErr] = internal::forceCreateSymlinkAt(place.Dir(), place.name, name, symlink_);
  if (linkErr) {
    printError(linkErr);
    return;
  }
  if (!changed) return;
  struct stat st {};
  if (::fstatat(place.Dir().Get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    files_->SetId(symlink_, fileIdOf(st));
  }
  dirty_->Add(place);
}

void FileTarget::print(std::string_view text) {
  if (errWriter_) errWriter_->Write(text);
}

void FileTarget::printError(const base::Error& err) { print(err.Text() + "\n"); }

base::Error ForceCreateSymlink(const std::string& target, const std::string& linkPath) {
  auto [dir, err] = base::Directory::Open(base::Dir(linkPath));
  if (err) return base::Error::System("symlink", target + " " + linkPath, err.Errno());
  return internal::forceCreateSymlinkAt(dir, base::Base(linkPath), target, linkPath).err;
}

}  // namespace startup::log
