// Not API: part of the logging library's machinery, not installed.
// Whether a descriptor is the stream the system journal gave the process,
// and the priority prefix the journal reads on each line there.
#pragma once

#include <string>
#include <string_view>

#include "startup/log/level.hpp"

namespace startup::log::internal {

// True when JOURNAL_STREAM ("<device>:<inode>", both decimal, as the
// service manager sets it) names the file fd refers to now. False when the
// variable is unset or malformed, or fd is -1 or closed: a terminal, a
// pipe, a file or another journal stream is not this one.
bool IsJournalStream(int fd);

// text with "<N>" (the syslog severity of level) at the start of each of
// its lines, as the journal reads a line's priority.
std::string WithJournalPriority(std::string_view text, const Level& level);
// The same, appended to out.
void AppendWithJournalPriority(std::string& out, std::string_view text, const Level& level);

}  // namespace startup::log::internal
