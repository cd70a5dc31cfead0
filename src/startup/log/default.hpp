// The logging package's default logger and its package-level Fatal.
#pragma once

#include "startup/log/logger.hpp"

namespace startup::log {

// The default logger: category "app", queued dispatch, one console target.
// Made on first use; never reconfigured.
Logger& Default();

// Fatal of the default logger: logs at Fatal and ends the process with
// status 2 once the line has reached the console.
template <class... A>
void Fatal(const A&... values) {
  Default().Fatal(values...);
}

}  // namespace startup::log
