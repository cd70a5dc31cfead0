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
// and glibc's syslog have it. Each byte below 0x20 of the identity and the
// text (a zero byte, a tab, a line feed) is written as "#" and its three
// octal digits ("#000", "#011", "#012"), as rsyslog shows control
// characters, so that no byte of a message ends a record or begins
// another on any socket; every other byte is written as it is. A message
// longer than limit bytes is cut to limit, ending with cutMark; the cut
// never splits a UTF-8 character or an escape.
void MakeSyslogMessage(std::string& out, const SyslogHeader& header, std::string_view text, std::size_t limit,
                       std::string_view cutMark);

// Appends text to out with each byte below 0x20 escaped as above, and
// stops once out is longer than stopAt.
void AppendSyslogEscaped(std::string& out, std::string_view text, std::size_t stopAt);

}  // namespace startup::log::internal
