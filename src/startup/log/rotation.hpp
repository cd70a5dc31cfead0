// The file target's decisions, apart from the system calls that carry them
// out: whether a line ends the file, where a batch of lines splits between
// files, which recorded files the retention rule deletes, and which
// records are kept at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "startup/log/log_files.hpp"

namespace startup::log {

// What the target must do after a line.
enum class Switch {
  None,  // go on writing the open file
  Size,  // move the open file to a backup and begin it anew
  Date,  // begin the file of the current name (the date changed, or no file is open under it)
};

// name is the file that should be written now, openedFile the one open (or
// last opened), bytes what was written to it since it was opened. A file
// grows beyond maxBytes before it is switched: exactly maxBytes is not
// enough.
Switch dueSwitch(std::string_view name, std::string_view openedFile, std::int64_t bytes, std::int64_t maxBytes);

// How a batch of lines splits into writes.
struct SegmentRule {
  std::int64_t bytes = 0;  // already in the open file
  std::int64_t maxBytes = 0;
  bool rotate = true;
  bool dateChanged = false;             // the first line still goes to the previous day's file, alone
  std::size_t maxSegment = 256 * 1024;  // bytes of one write, unless one line is longer
};

// One past the last of the lines [from, count) that go into one write: the
// segment ends after the line that takes the file beyond maxBytes, after
// the first line when the date changed, or before the line that would make
// the write longer than maxSegment. Always at least one line.
// lengthOf(k) is the length of line k, its line feed included.
template <class LengthOf>
std::size_t segmentEnd(std::size_t from, std::size_t count, LengthOf lengthOf, const SegmentRule& rule) {
  if (rule.rotate && rule.dateChanged) return from + 1;
  std::int64_t bytes = rule.bytes;
  std::size_t size = 0;
  std::size_t k = from;
  while (k < count) {
    const std::size_t line = lengthOf(k);
    if (k > from && size + line > rule.maxSegment) break;
    size += line;
    bytes += static_cast<std::int64_t>(line);
    ++k;
    if (rule.rotate && bytes > rule.maxBytes) break;
  }
  return k;
}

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

}  // namespace startup::log
