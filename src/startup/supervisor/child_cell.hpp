// The child started most recently, shared by the supervisor's main flow and
// its signal-forwarding task.
#pragma once

#include <sys/types.h>

#include <mutex>

namespace startup {

// Starting a child and forwarding a signal exclude each other, so a signal
// reaches either no child or the current one, never one already waited
// for. Once interrupt or terminate has been forwarded (Stop), no child is
// started.
class ChildCell {
 public:
  // awaitChild: once interrupt or terminate has reached a child, the
  // process ends only when that child has ended, and the main flow ends it
  // (the supervisor as PID 1, whose end would kill the child in the middle
  // of its shutdown). Otherwise the forwarding task ends it at once.
  explicit ChildCell(bool awaitChild = false) : awaitChild_(awaitChild) {}

  // Runs start (which gives a pid, or an error) under the cell's lock and
  // records the child it started. Once interrupt or terminate has been
  // forwarded no child is started: the caller waits for the process to end.
  template <class Start>
  auto StartChild(Start start) {
    std::unique_lock l(mu_);
    if (stopping_) waitForTheEnd(l);
    auto result = start();
    pid_ = result.err ? 0 : result.value;
    return result;
  }
  // The child has been waited for: it is no longer signalled. Gives false
  // as long as no interrupt or terminate has been forwarded. Once one has,
  // it gives true when the cell awaits the child (the caller ends the
  // process with 0), and otherwise never returns: the caller decides
  // nothing more, and waits for the signal-forwarding task to end the
  // process with status 0.
  bool ClearOrAwaitTheEnd();
  // Sends signo to the current child, if one runs.
  void Forward(int signo);

  // What follows a Stop.
  enum class AfterStop {
    EndNow,      // the caller ends the process
    AwaitChild,  // a child was signalled and the cell awaits it
  };
  // Sends signo (interrupt or terminate) to the current child, if one runs,
  // and SIGCONT after it, so that a stopped child can act on it; starts no
  // child after.
  AfterStop Stop(int signo);

 private:
  [[noreturn]] static void waitForTheEnd(std::unique_lock<std::mutex>& l);

  std::mutex mu_;
  pid_t pid_ = 0;
  bool stopping_ = false;
  const bool awaitChild_;
};

}  // namespace startup
