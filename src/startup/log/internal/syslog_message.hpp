// Not API: part of the logging library's machinery, not installed.
// The text of one message to a local syslog daemon.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "startup/base/time_format.hpp"

namespace startup::log::internal {

// What one message holds.
struct SyslogHeader {
  int priority = 0;  // facility * 8 + severity
  base::TimePoint time;
  std::string_view identity;
  pid_t pid = 0;
};

// Writes "<PRI>Mmm dd hh:mm:ss identity[pid]: " and text into out (cleared
// first), the time in local time with the day padded by a space, as RFC 3164
// and glibc's syslog have it. A message longer than limit bytes is cut to
// limit, ending with cutMark; the cut never splits a UTF-8 character.
void MakeSyslogMessage(std::string& out, const SyslogHeader& header, std::string_view text, std::size_t limit,
                       std::string_view cutMark);

}  // namespace startup::log::internal
