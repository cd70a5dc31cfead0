#include "log/target_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/fs.hpp"
#include "base/path.hpp"

namespace startup::log {

std::shared_ptr<FileTarget> NewFileTarget() {
  auto t = std::make_shared<FileTarget>();
  t->BackupCount = DefaultFileBackupCount;
  t->MaxBytes = DefaultFileMaxBytes;
  return t;
}

base::Error FileTarget::Open(const WriterPtr& errorWriter) {
  std::unique_lock l(mutex_);
  Init();
  if (FileName.empty()) return base::Error::New("FileTarget.FileName must be set");
  timeFormat_.clear();
  openedFile_.clear();
  nameSecond_ = INT64_MIN;
  DatedName d = DateFormatFilename(FileName);
  filePrefix_ = d.prefix;
  fileSuffix_ = d.suffix;
  timeFormat_ = d.layout;
  pattern_ = d.pattern;
  prefixIsDir_ = d.prefixIsDir;
  if (d.err) return d.err;
  symlink_ = SymlinkName.empty() ? defaultSymlinkName(pattern_, !timeFormat_.empty()) : SymlinkName;
  errWriter_ = errorWriter;
  if (!Rotate) return {};
  if (BackupCount < 0) return base::Error::New("FileTarget.BackupCount must be no less than 0");
  if (MaxBytes < 0) return base::Error::New("FileTarget.MaxBytes must be no less than 0");
  recordOldLogs();
  return {};
}

void FileTarget::Process(const Entry* entry) {
  if (entry == nullptr) {
    closeFile();
    close_.Put(true);
    return;
  }
  if (!Allow(entry)) return;
  writeLines({&entry, 1});
}

void FileTarget::ProcessBatch(std::span<const EntryPtr> entries) {
  admitted_.clear();
  for (const auto& e : entries) {
    if (Allow(e.get())) admitted_.push_back(e.get());
  }
  writeLines(admitted_);
}

// Writes the lines in segments: a segment ends with the line after which
// the file must be rotated because it grew beyond MaxBytes, or when the
// buffer is full. Each segment is one write; then the rotation test runs as
// it would after that line alone.
void FileTarget::writeLines(std::span<const Entry* const> lines) {
  for (std::size_t i = 0; i < lines.size();) {
    if (Fd() < 0) {
      if (base::Error err = createLogFile(getFileName(), {true})) {
        print("FileTarge write error: " + err.Text() + "\n");
        if (Rotate) rotate();
        ++i;
        continue;
      }
    }
    // After midnight only the first line goes to the previous day's file.
    const bool dateChanged = Rotate && getFileName() != openedFile_;
    const std::size_t end = dateChanged ? i + 1 : segmentEnd(lines, i);
    buffer_.clear();
    for (std::size_t k = i; k < end; ++k) {
      buffer_ += lines[k]->FormattedMessage;
      buffer_ += '\n';
    }
    if (base::Error err = base::WriteAll(Fd(), buffer_)) {
      err = base::Error::System("write", openedFile_, err.Errno());
      for (std::size_t k = i; k < end; ++k) print("FileTarge write error: " + err.Text() + "\n");
    } else {
      currentBytes_.fetch_add(static_cast<std::int64_t>(buffer_.size()));
    }
    if (Rotate) rotate();
    i = end;
  }
}

// One past the last line of the segment that starts at from.
std::size_t FileTarget::segmentEnd(std::span<const Entry* const> lines, std::size_t from) const {
  constexpr std::size_t kMaxSegment = 256 * 1024;
  std::int64_t bytes = currentBytes_.load();
  std::size_t size = 0;
  std::size_t k = from;
  while (k < lines.size()) {
    const std::size_t line = lines[k]->FormattedMessage.size() + 1;
    if (k > from && size + line > kMaxSegment) break;
    size += line;
    bytes += static_cast<std::int64_t>(line);
    ++k;
    if (Rotate && bytes > MaxBytes) break;  // rotated after this line
  }
  return k;
}

void FileTarget::Close() {
  close_.Get();
  closeFile();
}

base::Result<std::size_t> FileTarget::Write(std::string_view bytes) {
  if (Fd() < 0) {
    if (base::Error err = createLogFile(getFileName(), {true})) return {0, err};
  }
  if (base::Error err = base::WriteAll(Fd(), bytes)) return {0, base::Error::System("write", openedFile_, err.Errno())};
  currentBytes_.fetch_add(static_cast<std::int64_t>(bytes.size()));
  return {bytes.size(), {}};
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
  if (timeFormat_.empty()) return pattern_;
  const base::TimePoint now = Now();
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != nameSecond_) {
    std::string date;
    base::AppendTime(date, base::ToLocal(now), timeFormat_);
    name_ = fillPattern(pattern_, date);
    nameSecond_ = second;
  }
  return name_;
}

void FileTarget::closeFile() {
  std::unique_lock l(mutex_);
  closeFileWithoutLock();
}

void FileTarget::closeFileWithoutLock() { fd_.Close(); }  // a closing error is of no use here

logFileInfo FileTarget::popFile() {
  std::lock_guard l(filesMu_);
  return logFiles_.PopFront();
}

void FileTarget::addFile(logFileInfo file) {
  std::lock_guard l(filesMu_);
  logFiles_.Add(std::move(file));
}

void FileTarget::rotate() {
  if (getFileName() == openedFile_ && currentBytes_.load() <= MaxBytes) return;
  const std::string name = getFileName();
  if (BackupCount > 0) trim(name);
  const base::TimePoint now = Now();
  std::string recorded = name;
  if (name == openedFile_) {
    recorded = uniqueBackupName(name, now);
    std::unique_lock l(mutex_);
    closeFileWithoutLock();
    if (base::Error err = base::Rename(openedFile_, recorded)) printError(err);
  }
  addFile({recorded, base::UnixNano(now)});
  if (base::Error err = createLogFile(name)) print("FileTarget was unable to create a log file: " + err.Text() + "\n");
}

// The backup name for a rotation at t; should a backup of that name exist
// already (two rotations within 10 us), the time is moved on by 10 us, so
// that no backup is ever overwritten.
std::string FileTarget::uniqueBackupName(const std::string& name, base::TimePoint t) const {
  for (;;) {
    std::string b = backupName(name, t);
    if (base::Lstat(b).err.Is(ENOENT)) return b;
    t += std::chrono::microseconds(10);
  }
}

// Deletes the oldest recorded files until BackupCount - 1 remain, leaving
// room for the record the rotation adds. The file being written (current)
// is never deleted: its records go back to the end of the list.
void FileTarget::trim(const std::string& current) {
  for (long n = CountFiles() - BackupCount; n >= 0; --n) {
    logFileInfo f = popFile();
    if (f.Path == current) {
      addFile(f);
      if (CountFiles() < 2) return;
      f = popFile();
      if (f.Path == current) {
        addFile(f);
        continue;
      }
    }
    if (base::Error err = base::Remove(f.Path)) printError(err);
  }
}

base::Error FileTarget::createLogFile(const std::string& name, std::initializer_list<bool> record) {
  std::unique_lock l(mutex_);
  closeFileWithoutLock();
  currentBytes_.store(0);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT;
  base::Result<base::Fd> opened = base::OpenFile(name, kFlags, 0666);
  if (opened.err.Is(ENOENT) || opened.err.Is(ENOTDIR)) {  // no directory (the usual case has it)
    createDir(name);
    opened = base::OpenFile(name, kFlags, 0666);
  }
  if (opened.err) return base::Error::Wrap("FileTarget was unable to create a log file: ", opened.err);
  fd_ = std::move(opened.value);
  openedFile_ = name;
  endTornLine(name);
  if (record.size() > 0 && *record.begin()) addFile({name, base::UnixNano(Now())});
  if (!DisableSymlink) {
    if (base::Error linkErr = ForceCreateSymlink(name, symlink_)) printError(linkErr);
  }
  return {};
}

// A process killed in the middle of a write can leave a line cut short at
// the end of its file: the kernel copies a long write page by page and
// stops between pages. Appending to it would glue the next line to that
// fragment, so the fragment is ended with a line feed first.
void FileTarget::endTornLine(const std::string& name) {
  struct stat st {};
  if (fstat(fd_.Get(), &st) != 0 || st.st_size == 0) return;
  auto [reader, err] = base::OpenFile(name, O_RDONLY);
  char last = '\n';
  if (err || pread(reader.Get(), &last, 1, st.st_size - 1) != 1 || last == '\n') return;
  base::WriteAll(fd_.Get(), "\n");
}

// Directories are created with 0777 reduced by the umask and never widened
// afterwards: a world-writable log directory would let any local user plant
// a link in place of a log file.
void FileTarget::createDir(const std::string& name) {
  const std::string dir = base::Dir(name);
  auto [st, err] = base::Stat(dir);
  if (!err && S_ISDIR(st.st_mode)) return;
  if (base::Error mkErr = base::MkdirAll(dir, 0777)) printError(mkErr);
}

void FileTarget::recordOldLogs() {
  if (scaned_) return;
  scaned_ = true;
  std::vector<logFileInfo> found;
  base::Error err = scanLogFiles(scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_), found);
  {
    std::lock_guard l(filesMu_);
    logFiles_.Clear();
    for (auto& f : found) logFiles_.Add(std::move(f));
    logFiles_.Sort();
  }
  if (err) {
    printError(err);
    return;
  }
  if (BackupCount <= 0) return;
  while (CountFiles() > BackupCount) {
    if (base::Error rmErr = base::Remove(popFile().Path)) {
      printError(rmErr);
      return;
    }
  }
}

void FileTarget::print(std::string_view text) {
  if (errWriter_) errWriter_->Write(text);
}

void FileTarget::printError(const base::Error& err) { print(err.Text() + "\n"); }

namespace {

// True when linkPath is a symbolic link whose content is target.
bool linksTo(const std::string& linkPath, const std::string& target) {
  std::string content(target.size() + 1, '\0');
  const ssize_t n = readlink(linkPath.c_str(), content.data(), content.size());
  return n >= 0 && static_cast<std::size_t>(n) == target.size() && content.starts_with(target);
}

}  // namespace

// A link that already points at target is left alone: every start of a
// program on the same day finds it so, and replacing it would leave the
// path empty for a moment and cost two changes of the directory.
base::Error ForceCreateSymlink(const std::string& target, const std::string& linkPath) {
  if (linksTo(linkPath, target)) return {};
  base::Error err = base::Symlink(target, linkPath);
  if (!err || !err.Is(EEXIST)) return err;
  if (base::Remove(linkPath)) return err;
  return base::Symlink(target, linkPath);
}

}  // namespace startup::log
