// The supervisor: starts the main program beside its own executable, keeps
// it running and ends with its status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace startup {

namespace log {
class Logger;
}

// Gives the supervisor's logger the targets a build adds beyond its console
// and log file (the syslog target), once the log file has joined it; a
// target that may wait holds a line at most patience. A pointer the caller
// sets only in a build that has such targets, so that a build without them
// links none of their code.
using AddMoreTargets = void (*)(log::Logger& logger, std::chrono::milliseconds patience);

// The pause between an exit with a restart code and the next start.
inline constexpr std::chrono::milliseconds kRestartPause{500};

// Runs the main program mainExe, found beside the supervisor's executable,
// with args (the supervisor's arguments after its program name), restarting
// it on the codes of restartCodes, and gives the status the process ends
// with: the child's exit status; 128 + n for a child ended by any signal n
// but interrupt and terminate; 0 for single-run mode, a child ended by
// interrupt or terminate, or an interrupt or terminate before the first
// child. A forwarded interrupt or terminate and a Fatal line end the
// process on their own. With addMoreTargets, the logger gets its further
// targets right after its log file.
int Start(std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args,
          AddMoreTargets addMoreTargets = nullptr);

}  // namespace startup
