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

#include <atomic>
#include <mutex>
#include <thread>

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
    forkHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  // In the parent after the fork.
  void UnlockAfterFork() {
    forkHolder_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }
  // In the child after the fork: a fresh, unlocked lock.
  void RenewAfterFork() { base::RenewAfterFork(*this); }

  // Whether the calling thread holds it for a fork (only that thread sets
  // or clears it, so the relaxed load is exact for the thread asking).
  bool HeldForFork() const {
    const std::thread::id holder = forkHolder_.load(std::memory_order_relaxed);
    return holder != std::thread::id() && holder == std::this_thread::get_id();
  }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> forkHolder_{};
};

}  // namespace startup::base
