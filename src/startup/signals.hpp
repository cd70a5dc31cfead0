// Signals of the supervisor: the dispositions it needs for itself, the ones
// a child gets back, and the task that forwards an interrupt or terminate
// signal to the current child and ends the supervisor.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "log/logger.hpp"
#include "startup/child_cell.hpp"

namespace startup {

// Records the dispositions the supervisor was started with, ignores SIGPIPE
// (a closed console must not kill the supervisor) and takes the default
// action for SIGCHLD (so that children can be waited for).
void PrepareSupervisorSignals();

// In a child between fork and exec (async-signal-safe): default actions
// for interrupt and terminate, the recorded dispositions for the others.
void RestoreChildSignals();

// The name a signal is logged by: "interrupt", "terminated", ...
std::string_view SignalName(int signo);

// Catches interrupt and terminate from now on. Only the forwarding task
// takes them: the calling thread, and every thread it starts later, keep
// them blocked. Gives the reading end of the pipe through which the
// handler passes them on, for StartSignalForwarding.
base::Result<base::Fd> CatchSignals();

// A signal caught before any thread takes them (it waits, blocked), or 0.
// Does not wait.
int TakeCaughtSignal();

// What becomes of a caught signal: forwarded through cell (to the current
// child, or to none; either way no child starts afterwards), and logged at
// Debug as "received signal: " and its name. The caller then ends the
// process with status 0.
void ForwardSignal(int signo, ChildCell& cell, log::Logger& logger);

// Starts the task that owns caught, waits there for the first caught
// signal (one caught before it started included), forwards it and ends the
// process with status 0. Should the task fail to start, the signals take
// their default action again, so that the supervisor can still be stopped.
base::Error StartSignalForwarding(base::Fd caught, ChildCell& cell, log::Logger& logger);

}  // namespace startup
