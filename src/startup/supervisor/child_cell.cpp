#include "startup/supervisor/child_cell.hpp"

#include <signal.h>
#include <unistd.h>

namespace startup {

bool ChildCell::ClearOrAwaitTheEnd() {
  std::unique_lock l(mu_);
  pid_ = 0;
  if (!stopping_) return false;
  if (awaitChild_) return true;
  waitForTheEnd(l);
}

// A failure to send is of no consequence: the child has ended, or cannot be
// signalled by the supervisor at all.
void ChildCell::Forward(int signo) {
  std::lock_guard l(mu_);
  if (pid_ > 0) kill(pid_, signo);
}

ChildCell::AfterStop ChildCell::Stop(int signo) {
  std::lock_guard l(mu_);
  stopping_ = true;
  if (pid_ <= 0) return AfterStop::EndNow;
  kill(pid_, signo);
  kill(pid_, SIGCONT);
  return awaitChild_ ? AfterStop::AwaitChild : AfterStop::EndNow;
}

void ChildCell::waitForTheEnd(std::unique_lock<std::mutex>& l) {
  l.unlock();
  for (;;) pause();
}

}  // namespace startup
