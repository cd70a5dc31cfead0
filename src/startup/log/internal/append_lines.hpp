// Not API: part of the logging library's machinery, not installed.
// Appending lines to a log file so that it only ever holds whole lines: a
// write that the disk cuts short is cut back to its last whole line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "startup/base/error.hpp"

namespace startup::log::internal {

// What an append left in the file.
struct Appended {
  std::size_t bytes = 0;  // of text, now in the file
  std::size_t lines = 0;  // whole lines among them, counted only when the write failed
  base::Error err;        // the write's failure, if any
};

// Appends text (lines, each ended by a line feed) to fd, a file opened for
// appending, continuing after short writes. When a write fails (a full
// disk, a file-size limit) after part of a line went in, the file is cut
// back to the end of the last whole line written: the line that did not
// fit is lost whole, and the space it took is freed. When even that cut
// fails, the file may end in part of a line: torn is set, and the next
// append first ends that line (torn is cleared once it has).
Appended appendLines(int fd, std::string_view text, bool& torn);

// Ends a line cut short at the end of a file of size bytes (a process
// killed in the middle of a write leaves one: the kernel copies a long
// write page by page): writes a line feed when the last byte, read through
// fd, is not one.
base::Error endTornLine(int fd, off_t size);

}  // namespace startup::log::internal
