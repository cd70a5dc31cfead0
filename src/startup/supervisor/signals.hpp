// Signals of the supervisor: what it does with each signal sent to it, the
// dispositions it needs for itself, the ones a child gets back, and the
// task that forwards signals to the current child.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/log/logger.hpp"
#include "startup/supervisor/child_cell.hpp"

namespace startup {

// What the supervisor does with a signal sent to it.
enum class SignalUse {
  // Interrupt and terminate: forwarded to the current child (with SIGCONT
  // after it, so that a stopped child can act on it), and the supervisor
  // ends with 0; no child starts afterwards.
  Stop,
  // Sent to end or poke a process (hangup, quit, the user signals, the
  // alarm, power failure, window change, the real-time signals, ...):
  // forwarded to the current child, and supervision goes on. While no
  // child runs (the restart pause) it is logged and dropped.
  Forward,
  // Left at its default action: raised by the kernel for the supervisor's
  // own faults and limits (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
  // SIGSYS, SIGABRT, SIGXCPU, SIGXFSZ), job control of the process group
  // the child shares (SIGTSTP, SIGTTIN, SIGTTOU), and those that cannot be
  // caught (SIGKILL, SIGSTOP).
  Default,
  // The supervisor's own: SIGCHLD (its children) and SIGPIPE (its own
  // writes to a console that went away, ignored).
  Own,
};

// The use of signal signo (1 to SIGRTMAX); Default for any other number.
SignalUse UseOf(int signo);

// Called before any thread starts. Blocks every signal to forward (Stop
// and Forward) in the calling thread, and so in every thread started from
// it: from now on they wait, pending, until the forwarding task (or
// TakeWaitingSignal, or the main flow's AwaitSignalOrChild) takes them; no
// handler runs. SIGCHLD is blocked too, so that no thread discards a
// child's end before AwaitSignalOrChild sees it. Interrupt and terminate
// get their default action, so that a disposition inherited as "ignored"
// cannot discard them; a signal to forward that the supervisor was started
// with ignored (hangup under nohup, quit in a background job of a script)
// stays ignored, for it and for the child, and is not forwarded. Records
// the dispositions the supervisor was started with, ignores SIGPIPE (a
// closed console must not kill the supervisor) and takes the default
// action for SIGCHLD (so that children can be waited for).
void PrepareSupervisorSignals();

// In a child between fork and exec (async-signal-safe): default actions
// for interrupt and terminate, the recorded dispositions for SIGPIPE and
// SIGCHLD. The caller empties the signal mask.
void RestoreChildSignals();

// The name a forwarded signal is logged by: what it means, as the C library
// describes it, in small letters: "interrupt", "terminated", "hangup",
// "user defined signal 1", ...; "real-time signal <n>" for SIGRTMIN + n;
// "signal <n>" for a number without a name.
std::string SignalName(int signo);

// How a signal that ended the main program is named in the log: its
// abbreviation and what it means, "SIGSEGV (segmentation fault)",
// "SIGRTMIN+2 (real-time signal 2)"; a number without a name gives
// "signal <n>".
std::string CrashSignalName(int signo);

// A signal to forward that is waiting, or 0. Does not wait.
int TakeWaitingSignal();

// Without the forwarding task the main flow takes the signals where it
// waits. AwaitSignalOrChild waits for a signal to forward and gives it, or
// for a child of the supervisor to end (SIGCHLD) and gives 0; a child that
// ended before the call gives 0 at once, and so may a child reaped long
// ago: the caller looks again. AwaitSignalFor waits at most duration, and
// gives 0 when no signal came.
int AwaitSignalOrChild();
int AwaitSignalFor(std::chrono::nanoseconds duration);

// What follows a signal taken.
enum class AfterSignal { GoOn, End };

// How long the supervisor waits for its lines to reach their outputs
// before an act whose answer a person reads after them (starting a child,
// forwarding a signal): past it, a stuck reader holds up the act no longer.
inline constexpr std::chrono::seconds kLinesShownWithin{2};

// Waits, up to kLinesShownWithin, until every line logged so far through
// logger has reached its outputs.
void FlushSupervisorLines(log::Logger& logger);

// What becomes of a signal taken (see SignalUse): logged at Debug as
// "received signal: " and its name, which reaches the outputs first
// (FlushSupervisorLines), and forwarded through cell. Gives End after
// interrupt or terminate, when the caller ends the process with status 0;
// as PID 1 (see ChildCell) the supervisor goes on instead while a child
// runs, and the main flow ends it once that child has ended.
AfterSignal ForwardSignal(int signo, ChildCell& cell, log::Logger& logger);

// Starts the task that takes every signal to forward as it comes (those
// that came before it started included), forwards it, and ends the process
// with status 0 when ForwardSignal says so. Should the task fail to start
// (a limit on processes or threads), the error is given and the signals
// stay blocked: the caller takes them itself (AwaitSignalOrChild).
base::Error StartSignalForwarding(ChildCell& cell, log::Logger& logger);

}  // namespace startup
