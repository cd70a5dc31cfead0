// The supervisor's lines for the local syslog daemon.
#pragma once

#include <chrono>
#include <string>

#include "startup/log/logger.hpp"

namespace startup {

// Adds to logger a syslog target sending the lines the log file gets (Info
// and more severe) to the daemon at socket, facility daemon, identity the
// program's name. A daemon that takes nothing holds a line at most
// patience.
void AddSyslog(log::Logger& logger, const std::string& socket, std::chrono::milliseconds patience);

}  // namespace startup
