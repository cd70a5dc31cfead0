// The main-process check made before a restart: a supervisor started by the
// main program itself must not start a second instance of it.
#pragma once

#include <string_view>

#include "startup/log/logger.hpp"

namespace startup {

// Whether the supervisor's parent process runs mainExe (its short command
// name, compared byte for byte); if so, the parent has been sent the kill
// signal. Lookup failures answer no; they are logged at Debug.
bool underMainProcess(std::string_view mainExe, log::Logger& logger);

}  // namespace startup
