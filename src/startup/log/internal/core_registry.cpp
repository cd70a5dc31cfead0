#include "startup/log/internal/core_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "startup/base/fork_mutex.hpp"
#include "startup/base/local_time_lock.hpp"
#include "startup/log/internal/core_machinery.hpp"
#include "startup/log/internal/entry_pool.hpp"
#include "startup/log/internal/inside.hpp"

namespace startup::log::internal {

namespace {

// Every live core. Never destroyed.
struct Registry {
  // Held around a fork by the forking thread, when it holds the library
  // for that fork: the parent's and the child's handlers tell by it.
  base::ForkMutex mu;
  std::vector<CoreMachinery*> cores;
};

void prepareFork();
void afterForkInParent();
void afterForkInChild();

// Made on first use, with the fork handlers; a core is made before any
// dispatcher thread can exist.
Registry& registry() {
  static auto* r = [] {
    auto* made = new Registry;
    pthread_atfork(prepareFork, afterForkInParent, afterForkInChild);
    return made;
  }();
  return *r;
}

// The cores are held in three rounds: the lock of each (which may wait for
// a reconfiguration, whose dispatcher must run meanwhile), the dispatcher
// of each (which needs the entry pool, its own queue and local time until
// it rests), then the queues, the reports, the pool and local time.
void prepareFork() {
  if (InsideLogging()) return;
  FlushAll(std::chrono::steady_clock::now() + kForkFlushTimeout);
  Registry& r = registry();
  r.mu.LockForFork();
  for (CoreMachinery* c : r.cores) c->LockForFork();
  for (CoreMachinery* c : r.cores) c->HoldDispatcherForFork();
  for (CoreMachinery* c : r.cores) c->LockQueueForFork();
  EntryPoolLock().LockForFork();
  base::LocalTimeLock().LockForFork();
  // Until the fork is over the forking thread counts as inside: another
  // program's fork handler that logs then writes to standard error rather
  // than wait for the locks held here.
  ++insideDepth;
}

void afterForkInParent() {
  Registry& r = registry();
  if (!r.mu.HeldForFork()) return;
  --insideDepth;
  base::LocalTimeLock().UnlockAfterFork();
  EntryPoolLock().UnlockAfterFork();
  for (CoreMachinery* c : r.cores) c->ResumeAfterFork();
  r.mu.UnlockAfterFork();
}

void afterForkInChild() {
  Registry& r = registry();
  if (!r.mu.HeldForFork()) return;
  --insideDepth;
  r.mu.RenewAfterFork();
  base::LocalTimeLock().RenewAfterFork();
  // The entries the parent had queued go back to the pool.
  EntryPoolLock().RenewAfterFork();
  for (CoreMachinery* c : r.cores) c->ForgetAfterFork();
  ForgetExitAfterFork();
}

}  // namespace

void RegisterCore(CoreMachinery* core) {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  r.cores.push_back(core);
}

void UnregisterCore(CoreMachinery* core) {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  std::erase(r.cores, core);
}

void FlushAll(std::chrono::steady_clock::time_point deadline) {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  for (CoreMachinery* c : r.cores) c->Flush(deadline);
}

void EndAll() {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  for (CoreMachinery* c : r.cores) c->EndTargets();
}

}  // namespace startup::log::internal
