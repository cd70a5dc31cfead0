// Not API: part of the logging library's machinery, not installed.
// Whether a descriptor is the stream the system journal gave the process.
#pragma once

namespace startup::log::internal {

// True when JOURNAL_STREAM ("<device>:<inode>", both decimal, as the
// service manager sets it) names the file fd refers to now. False when the
// variable is unset or malformed, or fd is -1 or closed: a terminal, a
// pipe, a file or another journal stream is not this one.
bool IsJournalStream(int fd);

}  // namespace startup::log::internal
