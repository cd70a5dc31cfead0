// The supervisor: starts the main program beside its own executable, keeps
// it running and ends with its status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.hpp"

namespace startup {

// The pause between an exit with a restart code and the next start.
inline constexpr std::chrono::milliseconds kRestartPause{500};

// The supervisor logger, category "startup"; made on first use.
log::Logger& SupervisorLogger();

// Runs the main program mainExe, found beside the supervisor's executable,
// with args (the supervisor's arguments after its program name), restarting
// it on the codes of restartCodes. Ends the process itself, except in
// single-run mode after the child and in supervised mode after a child
// ended by a signal, where it returns.
void Start(std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args);

}  // namespace startup
