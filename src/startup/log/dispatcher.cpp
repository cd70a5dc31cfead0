#include "startup/log/dispatcher.hpp"

#include <signal.h>

#include <span>
#include <utility>

#include "startup/log/inside.hpp"

namespace startup::log {

Dispatcher::~Dispatcher() {
  {
    std::lock_guard l(periodMu_);
    quitting_ = true;
  }
  periodChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Dispatcher::Begin(std::size_t capacity, const std::vector<TargetPtr>& targets) {
  targets_ = &targets;
  entries_.Reopen(capacity);
  if (!thread_.joinable()) thread_ = std::thread(&Dispatcher::work, this);
  running_ = true;
  {
    std::lock_guard l(periodMu_);
    ++periodsStarted_;
  }
  periodChanged_.notify_all();
}

// Both sides of a period spin briefly before they sleep: a reconfiguration
// ends a period and begins the next back to back.
void Dispatcher::End() {
  running_ = false;
  EntryPtr marker;
  entries_.Put(marker);
  auto ended = [&] { return periodsEnded_.load() == periodsStarted_.load(); };
  if (!SpinWait::Until(ended)) {
    std::unique_lock l(periodMu_);
    periodChanged_.wait(l, ended);
  }
  // Entries still on their way now fail to enter and wait for a reopening.
  entries_.Close();
  std::lock_guard l(flushMu_);
  flushed_.notify_all();
}

bool Dispatcher::Put(EntryPtr& entry) {
  if (!entries_.Put(entry)) return false;
  queued_.fetch_add(1, std::memory_order_release);
  return true;
}

void Dispatcher::work() {
  // Everything this thread runs is inside the library, targets included.
  detail::Inside inside;
  threadId_.store(std::this_thread::get_id());
  // A library's worker takes no signals meant for the program.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (std::uint64_t ended = 0;; ++ended) {
    auto due = [&] { return quitting_.load() || periodsStarted_.load() > ended; };
    if (!SpinWait::Until(due)) {
      std::unique_lock l(periodMu_);
      periodChanged_.wait(l, due);
    }
    if (periodsStarted_.load() == ended) return;  // quitting, with no period left to run
    process();
    {
      std::lock_guard l(periodMu_);
      periodsEnded_ = ended + 1;
    }
    periodChanged_.notify_all();
  }
}

// Entries count as processed once every target has flushed them: before
// the dispatcher sleeps for want of entries, when someone waits in Flush,
// and at the marker. While entries keep coming, targets may gather them.
void Dispatcher::process() {
  const std::vector<TargetPtr>& targets = *targets_;
  std::vector<EntryPtr> batch;
  std::uint64_t unflushed = 0;
  auto flushTargets = [&] {
    if (unflushed == 0) return;
    for (const auto& t : targets) t->Flush();
    countProcessed(std::exchange(unflushed, 0));
  };
  for (;;) {
    batch.clear();
    if (entries_.GetAll(
            batch, [](const EntryPtr& e) { return !e; }, flushTargets) == 0) {
      flushTargets();
      return;
    }
    const bool end = !batch.back();
    std::span<const EntryPtr> real(batch.data(), batch.size() - (end ? 1 : 0));
    if (!real.empty()) {
      for (const auto& t : targets) t->ProcessBatch(real);
      unflushed += real.size();
    }
    ReleaseEntries(batch);
    if (end) {
      for (const auto& t : targets) t->Process(nullptr);
      countProcessed(std::exchange(unflushed, 0));
      return;
    }
    if (flushWaiters_.load() > 0) flushTargets();
  }
}

// The lock is taken only when someone waits in Flush. Both sides use
// sequentially consistent operations: either this sees the waiter, or the
// waiter sees the new count.
void Dispatcher::countProcessed(std::size_t n) {
  processed_.fetch_add(n);
  if (flushWaiters_.load() > 0) {
    std::lock_guard l(flushMu_);
    flushed_.notify_all();
  }
}

bool Dispatcher::Flush(std::chrono::steady_clock::time_point deadline) {
  if (threadId_.load() == std::this_thread::get_id()) return false;  // it would wait for itself
  const std::uint64_t target = queued_.load();
  std::unique_lock l(flushMu_);
  ++flushWaiters_;
  bool done = flushed_.wait_until(l, deadline, [&] { return processed_.load() >= target || !running_; });
  --flushWaiters_;
  return done;
}

}  // namespace startup::log
