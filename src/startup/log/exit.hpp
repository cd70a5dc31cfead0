// The one way the process ends: every line already logged reaches its
// targets first, then the process exits without running static
// destructors (dispatcher threads may still be alive).
#pragma once

#include <chrono>
#include <string_view>

namespace startup::log {

// How long the end waits for targets to take the lines already logged.
inline constexpr std::chrono::seconds kExitFlushTimeout{5};
// How long the report waits for standard error to take a byte.
inline constexpr std::chrono::seconds kExitReportPatience{1};

// Lets every logger deliver what was logged and its targets give their
// end-of-stream report (Target::Ending: a file target syncs its file, a
// syslog target tells how many lines it could not send), writes report and a line feed
// to standard error when report is not empty, and ends the process with
// status. A second caller (another thread) waits for the first to end it.
[[noreturn]] void Exit(int status, std::string_view report = {});

}  // namespace startup::log
