#include "startup/log/target_file.hpp"

#include <algorithm>
#include <chrono>

#include "startup/base/directory.hpp"
#include "startup/base/path.hpp"
#include "startup/log/internal/append_lines.hpp"
#include "startup/log/internal/file_names.hpp"
#include "startup/log/internal/latest_link.hpp"
#include "startup/log/internal/log_file_switch.hpp"
#include "startup/log/internal/rotation.hpp"

namespace startup::log {

using internal::Appended;
using internal::Cause;
using internal::SegmentRule;
using internal::Switch;

// A configured SymlinkName as the link is made: a relative one is taken
// from Directory when that is set (and from the working directory of each
// link's making otherwise).
std::string FileTarget::linkPathOf(const std::string& name) const {
  if (Directory.empty() || name.starts_with('/')) return name;
  return base::Join({Directory, name});
}

FileTarget::FileTarget()
    : switch_(std::make_unique<internal::LogFileSwitch>(Now, [this](const base::Error& err) { printError(err); })) {}

FileTarget::~FileTarget() = default;

std::shared_ptr<FileTarget> NewFileTarget() {
  auto t = std::make_shared<FileTarget>();
  t->BackupCount = DefaultFileBackupCount;
  t->MaxBytes = DefaultFileMaxBytes;
  return t;
}

base::Error FileTarget::openOutput(const WriterPtr&) {
  if (FileName.empty()) return base::Error::New("FileTarget.FileName must be set");
  timeFormat_.clear();
  switch_->ForgetName();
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
  // A relative name is reached from Directory without following another
  // user's link; the path to an absolute one may hold links.
  std::string anchor;
  if (!Directory.empty() && !FileName.starts_with('/')) anchor = base::Abs(Directory).value;
  switch_->Open(internal::scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_).root, std::move(anchor),
                DirectoryFd.Get(), BackupCount);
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
  const std::size_t max = switch_->NameMax();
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
  if (switch_->Deleted(now)) closeFile();  // what waits goes with the deleted file
  const bool severe =
      std::any_of(lines.begin(), lines.end(), [&](const Entry* e) { return SyncLevel.IsEnabled(e->Level); });
  for (std::size_t i = 0; i < lines.size();) {
    if (!switch_->IsOpen()) {
      if (base::Error err = beginFile()) {
        print("FileTarge write error: " + err.Text() + "\n");
        if (Rotate) rotate();
        ++i;
        continue;
      }
    }
    const SegmentRule rule{.bytes = fileBytes(),
                           .maxBytes = MaxBytes,
                           .rotate = Rotate,
                           .dateChanged = getFileName(now) != switch_->Name()};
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
    if (Rotate && internal::dueSwitch(getFileName(now), switch_->Name(), fileBytes(), MaxBytes) != Switch::None) {
      writePending();
      rotate();
    } else if (pending_.size() >= kFlushBytes) {
      writePending();
    }
  }
  if (severe) {  // on the storage before anything else is written
    writePending();
    Sync();
  }
}

void FileTarget::Sync() {
  if (syncing()) switch_->Sync();
}

void FileTarget::closeOutput() {
  writePending();
  switch_->Close(syncing());
}

std::int64_t FileTarget::fileBytes() const { return currentBytes() + static_cast<std::int64_t>(pending_.size()); }

// One write of the lines waiting. What the disk refuses is lost in whole
// lines, each printed once; the lines kept count.
void FileTarget::writePending() {
  if (pending_.empty()) return;
  const Appended a = switch_->Append(pending_);
  if (a.err) {
    const base::Error err = base::Error::System("write", switch_->Name(), a.err.Errno());
    for (std::size_t k = a.lines; k < pendingLines_; ++k) print("FileTarge write error: " + err.Text() + "\n");
  }
  pending_.clear();
  if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
  pendingLines_ = 0;
}

base::Result<std::size_t> FileTarget::Write(std::string_view bytes) {
  writePending();
  if (Fd() < 0) {
    if (base::Error err = switch_->SwitchTo(getFileName(), Cause::Begin, std::nullopt, switchSettings())) {
      return {0, err};
    }
  }
  const Appended a = switch_->Append(bytes);
  if (a.err) return {a.bytes, base::Error::System("write", switch_->Name(), a.err.Errno())};
  return {a.bytes, {}};
}

int FileTarget::Fd() const { return switch_->Fd(); }

const std::string& FileTarget::openedFile() const { return switch_->Name(); }

std::int64_t FileTarget::currentBytes() const { return switch_->Bytes(); }

int FileTarget::CountFiles() const { return switch_->Records().Count(); }

void FileTarget::ClearFiles() { switch_->Records().Clear(); }

const std::string& FileTarget::getFileName(base::TimePoint now) {
  if (dateAt_ == std::string::npos) return pattern_;
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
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
  switch_->CloseFile();
}

logFileInfo FileTarget::popFile() { return switch_->Records().PopFront(); }

internal::SwitchSettings FileTarget::switchSettings() const {
  return {.backupCount = BackupCount, .sync = syncing(), .link = DisableSymlink ? nullptr : &symlink_};
}

// A size rotation moves the open file to a backup; a new date records the
// name it leaves. Either way the oldest records make room for the new file
// first.
void FileTarget::rotate() {
  const Switch due = internal::dueSwitch(getFileName(), switch_->Name(), currentBytes(), MaxBytes);
  if (due == Switch::None) return;
  const std::string name = getFileName();
  // The error's text begins "FileTarget was unable to create a log file: ".
  if (base::Error err = switch_->SwitchTo(name, due == Switch::Size ? Cause::Size : Cause::Date, 1, switchSettings())) {
    printError(err);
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
  return switch_->SwitchTo(name, Cause::Begin, Rotate ? std::optional<long>(0) : std::nullopt, switchSettings());
}

void FileTarget::recordOldLogs() { switch_->Scan(internal::scanRuleFor(filePrefix_, fileSuffix_, prefixIsDir_)); }

base::Error ForceCreateSymlink(const std::string& target, const std::string& linkPath) {
  auto [dir, err] = base::Directory::Open(base::Dir(linkPath));
  if (err) return base::Error::System("symlink", target + " " + linkPath, err.Errno());
  return internal::forceCreateSymlinkAt(dir, base::Base(linkPath), target, linkPath).err;
}

}  // namespace startup::log
