// Signals of the supervisor: the dispositions it needs for itself, the ones
// a child gets back, and the task that forwards an interrupt or terminate
// signal to the current child and ends the supervisor.
#pragma once

#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/child_cell.hpp"
#include "startup/log/logger.hpp"

namespace startup {

// Called before any thread starts. Blocks interrupt and terminate in the
// calling thread, and so in every thread started from it: from now on they
// wait, pending, until the forwarding task (or TakeWaitingSignal) takes
// them; no handler runs. Gives both their default action, so that a
// disposition inherited as "ignored" cannot discard them. Records the
// dispositions the supervisor was started with, ignores SIGPIPE (a closed
// console must not kill the supervisor) and takes the default action for
// SIGCHLD (so that children can be waited for).
void PrepareSupervisorSignals();

// In a child between fork and exec (async-signal-safe): default actions
// for interrupt and terminate, the recorded dispositions for SIGPIPE and
// SIGCHLD. The caller empties the signal mask.
void RestoreChildSignals();

// The name a forwarded signal is logged by: "interrupt", "terminated".
std::string_view SignalName(int signo);

// How a signal that ended the main program is named in the log: its
// abbreviation and what it means, "SIGSEGV (segmentation fault)"; a number
// without a name gives "signal <n>".
std::string CrashSignalName(int signo);

// An interrupt or terminate signal that is waiting, or 0. Does not wait.
int TakeWaitingSignal();

// What becomes of a signal taken: forwarded through cell (to the current
// child, or to none; either way no child starts afterwards), and logged at
// Debug as "received signal: " and its name. The caller then ends the
// process with status 0.
void ForwardSignal(int signo, ChildCell& cell, log::Logger& logger);

// Starts the task that waits for the first interrupt or terminate signal
// (one that came before it started included), forwards it and ends the
// process with status 0. Should the task fail to start, the signals are
// unblocked and take their default action, so that the supervisor can
// still be stopped.
base::Error StartSignalForwarding(ChildCell& cell, log::Logger& logger);

}  // namespace startup
