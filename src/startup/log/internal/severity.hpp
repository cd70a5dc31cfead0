// Not API: part of the logging library's machinery, not installed.
// The syslog severity of a level, shared by the console's journal prefix
// and the syslog target.
#pragma once

#include "startup/log/level.hpp"

namespace startup::log::internal {

// Fatal 2 (critical), Error 3, Warn 4, Okay 5 (notice), Info 6, Progress 6
// (informational: it reports work going on, not a fault), Debug 7. A number
// more severe than Fatal is taken as Fatal, one less severe than Debug as
// Debug.
int SyslogSeverity(const Level& level);

}  // namespace startup::log::internal
