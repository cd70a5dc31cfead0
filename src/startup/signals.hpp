// Signals of the supervisor: the dispositions it needs for itself, the ones
// a child gets back, and the task that forwards an interrupt or terminate
// signal to the current child and ends the supervisor.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string_view>

#include "base/error.hpp"
#include "log/logger.hpp"

namespace startup {

// The child started most recently, shared by the main flow and the
// signal-forwarding task. Starting a child and forwarding a signal exclude
// each other, so a signal reaches either no child (and none is started
// afterwards) or the current one, never one already waited for.
class ChildCell {
 public:
  // Runs start (which gives a pid, or an error) under the cell's lock and
  // records the child it started. Once a signal has been forwarded no child
  // is started: the caller waits for the process to end.
  template <class Start>
  auto StartChild(Start start) {
    std::unique_lock l(mu_);
    if (stopping_) waitForTheEnd(l);
    auto result = start();
    pid_ = result.err ? 0 : result.value;
    return result;
  }
  // The child has been waited for: it is no longer signalled. Once a
  // signal has been forwarded the caller decides nothing more: it waits for
  // the signal-forwarding task to end the process with status 0.
  void Clear();
  // Sends signo to the current child, if any, and starts no child after.
  void Forward(int signo);

 private:
  [[noreturn]] static void waitForTheEnd(std::unique_lock<std::mutex>& l);

  std::mutex mu_;
  pid_t pid_ = 0;
  bool stopping_ = false;
};

// Records the dispositions the supervisor was started with, ignores SIGPIPE
// (a closed console must not kill the supervisor) and takes the default
// action for SIGCHLD (so that children can be waited for).
void PrepareSupervisorSignals();

// In a child between fork and exec (async-signal-safe): default actions
// for interrupt and terminate, the recorded dispositions for the others.
void RestoreChildSignals();

// The name a signal is logged by: "interrupt", "terminated", ...
std::string_view SignalName(int signo);

// Catches interrupt and terminate from now on; a caught signal waits for
// the task that StartSignalForwarding starts.
base::Error CatchSignals();

// Starts the task that waits for the first caught signal (one caught
// before it started included), once; later calls do nothing. It forwards the signal through cell, logs
// "received signal: " and the signal's name at Debug, and ends the process
// with status 0. Should the task fail to start, the signals take their
// default action again.
base::Error StartSignalForwarding(ChildCell& cell, log::Logger& logger);

}  // namespace startup
