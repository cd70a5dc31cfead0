#include "startup/child_cell.hpp"

#include <signal.h>
#include <unistd.h>

namespace startup {

void ChildCell::ClearOrAwaitTheEnd() {
  std::unique_lock l(mu_);
  pid_ = 0;
  if (stopping_) waitForTheEnd(l);
}

void ChildCell::Forward(int signo) {
  std::lock_guard l(mu_);
  stopping_ = true;
  if (pid_ > 0) kill(pid_, signo);  // a failure is of no consequence: the supervisor ends
}

void ChildCell::waitForTheEnd(std::unique_lock<std::mutex>& l) {
  l.unlock();
  for (;;) pause();
}

}  // namespace startup
