// A lock that a fork handler holds around fork, so that a forked child's
// copy of what it guards is whole.
//
// The forking thread takes it before fork (LockForFork) and lets it go in
// the parent after fork (UnlockAfterFork); the child makes it anew
// (RenewAfterFork: the parent's other threads may have waited on it). In
// between, the forking thread may still use what it guards (a fork handler
// of the program's that logs): LockUnlessHeldForFork does not lock again on
// that thread, and locks on every other.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "startup/base/after_fork.hpp"

namespace startup::base {

class ForkMutex {
 public:
  // For std::lock_guard and the like: locks whoever holds it, the forking
  // thread included.
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }

  // Locks it for the life of the lock given, unless the calling thread
  // holds it for a fork (then the lock given owns nothing).
  [[nodiscard]] std::unique_lock<std::mutex> LockUnlessHeldForFork() {
    return HeldForFork() ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(mu_);
  }

  // Before a fork, on the forking thread.
  void LockForFork() {
    mu_.lock();
    forkHolder_.store(pthread_self(), std::memory_order_relaxed);
  }
  // In the parent after the fork.
  void UnlockAfterFork() {
    forkHolder_.store(kNone, std::memory_order_relaxed);
    mu_.unlock();
  }
  // In the child after the fork: a fresh, unlocked lock.
  void RenewAfterFork() { base::RenewAfterFork(*this); }

  // Whether the calling thread holds it for a fork (only that thread sets
  // or clears it, so the relaxed load is exact for the thread asking). A
  // forked child's one thread is the forking thread, with its id.
  bool HeldForFork() const {
    const pthread_t holder = forkHolder_.load(std::memory_order_relaxed);
    return holder != kNone && pthread_equal(holder, pthread_self()) != 0;
  }

 private:
  // No thread: Linux's thread ids are the addresses of thread descriptors.
  static constexpr pthread_t kNone{};

  std::mutex mu_;
  // The id of the thread that holds it for a fork. Not a std::thread::id,
  // whose making is not constant: a ForkMutex at namespace scope is made
  // before any code runs, as a std::mutex is.
  std::atomic<pthread_t> forkHolder_{kNone};
};

}  // namespace startup::base
