// Not API: part of the logging library's machinery, not installed.
// The list of a file target's recorded files, oldest first, and the
// retention rule's decisions on it: which records go (their files to be
// deleted) and how a file is recorded.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "startup/log/log_files.hpp"

namespace startup::log::internal {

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

// Takes records off the front of files until backupCount - room remain
// (room 1 leaves room for the record of the file a switch begins), and
// gives the records of the files to delete, oldest first. Records of current (the file
// being written) are never among them: they go back to the end of the
// list. Nothing happens when backupCount is 0 or less.
std::vector<logFileInfo> trimRecords(logFiles& files, long backupCount, std::string_view current, long room = 1);

// Records file at the end of files, the place of the file begun last. A
// path already recorded moves there with its new time (and keeps the
// identity it had when file brings none): a file is recorded
// once, so a file that cannot be created, tried again at every line, has
// one record, and a file begun again (after the target reopens, or after
// the clock went back to its date) keeps one record that says how recently
// it was begun. Two records would have the trimming delete the file early,
// with lines written since, and then fail to delete it again. With
// backupCount 0 nothing is ever deleted, so nothing is recorded beyond the
// scan at opening.
void recordFile(logFiles& files, logFileInfo file, long backupCount);

}  // namespace startup::log::internal
