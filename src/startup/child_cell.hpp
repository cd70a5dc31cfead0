// The child started most recently, shared by the supervisor's main flow and
// its signal-forwarding task.
#pragma once

#include <sys/types.h>

#include <mutex>

namespace startup {

// Starting a child and forwarding a signal exclude each other, so a signal
// reaches either no child (and none is started afterwards) or the current
// one, never one already waited for.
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
  // signal has been forwarded this never returns: the caller decides
  // nothing more, and waits for the signal-forwarding task to end the
  // process with status 0.
  void ClearOrAwaitTheEnd();
  // Sends signo to the current child, if any, and starts no child after.
  void Forward(int signo);

 private:
  [[noreturn]] static void waitForTheEnd(std::unique_lock<std::mutex>& l);

  std::mutex mu_;
  pid_t pid_ = 0;
  bool stopping_ = false;
};

}  // namespace startup
