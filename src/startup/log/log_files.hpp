// The file target's record of its log files, oldest first, and the scan
// that fills it from the log directory when the target opens.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/base/error.hpp"

namespace startup::log {

// Which file a record names: its device and inode, as opposed to whatever
// stands at its path later.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file st describes.
inline FileId fileIdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// One recorded log file.
struct logFileInfo {
  std::string Path;
  std::int64_t MTime = 0;  // nanoseconds since the Unix epoch
  // The file recorded: from the scan's look at it, or from the descriptor
  // of a file the target opened or renamed to a backup. None for a file
  // that was never made (a creation or a rename that failed).
  std::optional<FileId> Id = std::nullopt;
};

// The recorded files. Records are appended at the end and taken from the
// front; only the scan sorts them.
class logFiles {
 public:
  void Add(logFileInfo file) { files_.push_back(std::move(file)); }
  int Len() const { return static_cast<int>(files_.size()); }
  bool Less(int i, int j) const { return at(i).MTime < at(j).MTime; }
  void Swap(int i, int j) { std::swap(files_[static_cast<std::size_t>(i)], files_[static_cast<std::size_t>(j)]); }
  // Sorts by MTime, oldest first; records of equal times keep their order.
  void Sort();
  // Takes the first record off; the list must not be empty.
  logFileInfo PopFront();
  const logFileInfo& at(int i) const { return files_[static_cast<std::size_t>(i)]; }
  void Clear() { files_.clear(); }
  // Takes every record of path off.
  void Erase(std::string_view path) {
    std::erase_if(files_, [&](const logFileInfo& f) { return f.Path == path; });
  }
  // The records of path name the file id from now on.
  void SetId(std::string_view path, FileId id) {
    for (logFileInfo& f : files_) {
      if (f.Path == path) f.Id = id;
    }
  }

 private:
  std::deque<logFileInfo> files_;
};

// Which paths the scan counts, and where it walks.
struct ScanRule {
  std::string root;    // the directory walked
  std::string prefix;  // a counted path begins with it
  std::string suffix;  // a counted path ends with it, after any backup suffix is removed
};

// The rule for a target's prefix and suffix. When the prefix is the log
// directory itself, that directory is walked and only paths below it count;
// otherwise the directory part of the prefix is walked.
ScanRule scanRuleFor(const std::string& filePrefix, const std::string& fileSuffix, bool prefixIsDir);

// Whether the scan counts the entry at path (its own name is name), by its
// name alone.
bool countsAsLogFile(const ScanRule& rule, std::string_view path, std::string_view name);

// Whether a directory at path may hold a path the scan counts: only such
// directories are walked into.
bool mayHoldLogFiles(const ScanRule& rule, std::string_view path);

// Walks the directory rootFd (rule.root) without following links below it
// and records every counted file with its own modification time and
// identity, in the order visited (names sorted in each directory). Names
// are matched before anything is looked at, so that other files cost
// nothing, and only directories that may hold counted paths are walked
// into. An entry that vanishes meanwhile is passed over; one that cannot be
// read is passed over too, and the walk goes on: the first such failure
// is given back, saying how many more there were.
base::Error scanLogFiles(int rootFd, const ScanRule& rule, std::vector<logFileInfo>& found);

}  // namespace startup::log
