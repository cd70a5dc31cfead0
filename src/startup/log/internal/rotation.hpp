// Not API: part of the logging library's machinery, not installed.
// The file target's decisions on rotation, apart from the system calls
// that carry them out: whether a line ends the file, and where a batch of
// lines splits between files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace startup::log::internal {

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

}  // namespace startup::log::internal
