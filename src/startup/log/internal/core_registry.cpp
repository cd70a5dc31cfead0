#include "startup/log/internal/core_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "startup/base/after_fork.hpp"
#include "startup/base/time_format.hpp"
#include "startup/log/exit.hpp"
#include "startup/log/internal/inside.hpp"
#include "startup/log/logger_core.hpp"
#include "startup/log/logger_entry.hpp"

namespace startup::log::internal {

namespace {

// Every live core. Never destroyed.
struct Registry {
  std::mutex mu;
  std::vector<coreLogger*> cores;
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

// Whether the fork under way is one the handlers hold the library for:
// set by prepareFork on the forking thread, which also runs the parent's
// or the child's handler.
thread_local bool heldForFork = false;

// The cores are held in three rounds: the lock of each (which may wait for
// a reconfiguration, whose dispatcher must run meanwhile), the dispatcher
// of each (which needs the entry pool, its own queue and local time until
// it rests), then the queues, the reports, the pool and local time.
void prepareFork() {
  heldForFork = !InsideLogging();
  if (!heldForFork) return;
  FlushAll(std::chrono::steady_clock::now() + kForkFlushTimeout);
  Registry& r = registry();
  r.mu.lock();
  for (coreLogger* c : r.cores) c->LockForFork();
  for (coreLogger* c : r.cores) c->HoldDispatcherForFork();
  for (coreLogger* c : r.cores) c->LockQueueForFork();
  LockEntryPoolForFork();
  base::LockLocalTimeForFork();
  // Until the fork is over the forking thread counts as inside: another
  // program's fork handler that logs then writes to standard error rather
  // than wait for the locks held here.
  ++insideDepth;
}

void afterForkInParent() {
  if (!std::exchange(heldForFork, false)) return;
  --insideDepth;
  Registry& r = registry();
  base::UnlockLocalTimeAfterFork();
  UnlockEntryPoolAfterFork();
  for (coreLogger* c : r.cores) c->ResumeAfterFork();
  r.mu.unlock();
}

void afterForkInChild() {
  if (!std::exchange(heldForFork, false)) return;
  --insideDepth;
  Registry& r = registry();
  base::RenewAfterFork(r.mu);
  base::RenewLocalTimeAfterFork();
  // The entries the parent had queued go back to the pool.
  RenewEntryPoolAfterFork();
  for (coreLogger* c : r.cores) c->ForgetAfterFork();
  ForgetExitAfterFork();
}

}  // namespace

void RegisterCore(coreLogger* core) {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  r.cores.push_back(core);
}

void UnregisterCore(coreLogger* core) {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  std::erase(r.cores, core);
}

void FlushAll(std::chrono::steady_clock::time_point deadline) {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  for (coreLogger* c : r.cores) c->Flush(deadline);
}

void EndAll() {
  Registry& r = registry();
  std::lock_guard l(r.mu);
  for (coreLogger* c : r.cores) c->EndTargets();
}

}  // namespace startup::log::internal
