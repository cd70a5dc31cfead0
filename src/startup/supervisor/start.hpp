// The supervisor: starts the main program beside its own executable, keeps
// it running and ends with its status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace startup {

// The pause between an exit with a restart code and the next start.
inline constexpr std::chrono::milliseconds kRestartPause{500};

// Runs the main program mainExe, found beside the supervisor's executable,
// with args (the supervisor's arguments after its program name), restarting
// it on the codes of restartCodes, and gives the status the process ends
// with: the child's exit status; 128 + n for a child ended by any signal n
// but interrupt and terminate; 0 for single-run mode, a child ended by
// interrupt or terminate, or an interrupt or terminate before the first
// child. A forwarded interrupt or terminate and a Fatal line end the
// process on their own. With a syslogSocket, the lines of the log file go
// to the syslog daemon listening there too.
int Start(std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args,
          const std::string& syslogSocket = {});

}  // namespace startup
