#include "startup/log/internal/core_machinery.hpp"

#include <unistd.h>

#include <mutex>

#include "startup/base/after_fork.hpp"

namespace startup::log::internal {

CoreMachinery::CoreMachinery(std::shared_mutex& lock, const std::vector<TargetPtr>& targets, int& pid)
    : reports(std::make_shared<ReportWriter>()), lock_(lock), targets_(targets), pid_(pid) {}

// Skipped while the core is being reconfigured (which closes, and so syncs,
// its targets) or the calling thread holds its lock.
void CoreMachinery::SyncTargets() {
  if (!lock_.try_lock_shared()) return;
  std::shared_lock l(lock_, std::adopt_lock);
  for (const auto& t : targets_) t->Sync();
}

void CoreMachinery::EndTargets() {
  if (!lock_.try_lock_shared()) return;
  std::shared_lock l(lock_, std::adopt_lock);
  for (const auto& t : targets_) t->Ending();
}

void CoreMachinery::LockQueueForFork() {
  dispatcher.LockQueueForFork();
  reports->LockForFork();
}

void CoreMachinery::ResumeAfterFork() {
  reports->UnlockAfterFork();
  dispatcher.ResumeAfterFork();
  lock_.unlock();
}

// A lock held by the forking thread is made anew too: a read-write lock
// knows its writer by the thread's id, which differs in the child.
void CoreMachinery::ForgetAfterFork() {
  base::RenewAfterFork(lock_);
  reports->ForgetAfterFork();
  pid_ = static_cast<int>(getpid());
  dispatcher.ForgetAfterFork();
}

}  // namespace startup::log::internal
