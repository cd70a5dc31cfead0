#include "startup/log/internal/dispatcher.hpp"

#include <signal.h>

#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "startup/base/after_fork.hpp"
#include "startup/log/internal/inside.hpp"
#include "startup/log/writer.hpp"

namespace startup::log::internal {

Dispatcher::~Dispatcher() {
  {
    std::lock_guard l(periodMu_);
    quitting_ = true;
  }
  periodChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Dispatcher::startWorker() {
  std::lock_guard l(startMu_);
  if (hasThread_.load(std::memory_order_relaxed)) return true;
  try {
    thread_ = std::thread(&Dispatcher::work, this);
  } catch (const std::system_error& e) {
    Stderr()->Write(std::string("logging: the dispatcher thread cannot start: ") + e.what() + "\n");
    return false;
  }
  hasThread_.store(true, std::memory_order_release);
  return true;
}

// A worker that cannot be started now is started at the next Put.
void Dispatcher::Begin(std::size_t capacity, const std::vector<TargetPtr>& targets) {
  targets_ = &targets;
  entries_.Reopen(capacity);
  startWorker();
  running_ = true;
  {
    std::lock_guard l(periodMu_);
    ++periodsStarted_;
  }
  periodChanged_.notify_all();
}

void Dispatcher::End() {
  running_ = false;
  if (startWorker()) {
    EntryPtr marker;
    entries_.Put(marker, true);
    std::unique_lock l(periodMu_);
    periodChanged_.wait(l, [&] { return periodsEnded_.load() == periodsStarted_.load(); });
  } else {
    endWithoutWorker();
  }
  // Entries still on their way now fail to enter and wait for a reopening.
  entries_.Close();
  std::lock_guard l(flushMu_);
  flushed_.notify_all();
}

// Only in a forked child that could start no worker of its own, and so
// took no entry: the targets are handed their marker here.
void Dispatcher::endWithoutWorker() {
  {
    Inside inside;
    std::lock_guard work(workMu_);
    for (const auto& t : *targets_) t->Process(nullptr);
  }
  std::lock_guard l(periodMu_);
  periodsEnded_ = periodsStarted_.load();
}

// A forked child starts its worker with its first line; should none start,
// the line is dropped (nobody would take it) after the report.
bool Dispatcher::Put(EntryPtr& entry, bool urgent) {
  if (!hasThread_.load(std::memory_order_acquire) && !startWorker()) {
    entry.reset();
    return true;
  }
  if (!entries_.Put(entry, urgent)) return false;
  queued_.fetch_add(1, std::memory_order_release);
  return true;
}

void Dispatcher::work() {
  // Everything this thread runs is inside the library, targets included.
  Inside inside;
  threadId_.store(std::this_thread::get_id());
  // A library's worker takes no signals meant for the program.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (std::uint64_t ended = periodsEnded_.load();; ++ended) {
    {
      std::unique_lock l(periodMu_);
      periodChanged_.wait(l, [&] { return quitting_.load() || periodsStarted_.load() > ended; });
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
// the dispatcher naps or sleeps for want of entries, when someone waits in
// Flush or a fork waits, and at the marker. While entries keep coming, targets may
// gather them, unless a later target may wait (see handOver). The targets
// are called under workMu_ only.
void Dispatcher::process() {
  const std::vector<TargetPtr>& targets = *targets_;
  mayWait_.assign(targets.size(), false);
  for (std::size_t k = 0; k < targets.size(); ++k) mayWait_[k] = targets[k]->MayWait();
  std::vector<EntryPtr> batch;
  auto flushBeforeSleep = [&] {
    std::lock_guard work(workMu_);
    flushTargets(targets);
  };
  for (;;) {
    batch.clear();
    const std::size_t taken = entries_.GetAll(
        batch, [](const EntryPtr& e) { return !e; }, flushBeforeSleep, kNap);
    std::lock_guard work(workMu_);
    if (taken == 0) {
      flushTargets(targets);
      return;
    }
    const bool end = !batch.back();
    std::span<const EntryPtr> real(batch.data(), batch.size() - (end ? 1 : 0));
    if (!real.empty()) {
      handOver(targets, real);
      unflushed_ += real.size();
    }
    ReleaseEntries(batch);
    if (end) {
      // The marker flushes every target; those that may wait, last.
      if (unflushed_ > 0) flushFirst(targets, targets.size());
      for (const auto& t : targets) t->Process(nullptr);
      countProcessed(std::exchange(unflushed_, 0));
      return;
    }
    if (flushWaiters_.load() > 0 || forkWaiting_.load()) flushTargets(targets);
  }
}

// A target that may wait gets the batch only once the targets before it
// have written out what they gathered: its wait never holds their lines
// back. Where no target may wait, nothing is flushed here.
void Dispatcher::handOver(const std::vector<TargetPtr>& targets, std::span<const EntryPtr> batch) {
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (k > 0 && mayWait_[k]) flushFirst(targets, k);
    targets[k]->ProcessBatch(batch);
  }
}

// Flushes targets[0, n): first those that never wait, then the others.
void Dispatcher::flushFirst(const std::vector<TargetPtr>& targets, std::size_t n) {
  for (bool waiting : {false, true}) {
    for (std::size_t k = 0; k < n; ++k) {
      if (mayWait_[k] == waiting) targets[k]->Flush();
    }
  }
}

void Dispatcher::flushTargets(const std::vector<TargetPtr>& targets) {
  if (unflushed_ > 0) {
    flushFirst(targets, targets.size());
    countProcessed(std::exchange(unflushed_, 0));
  }
  if (forkWaiting_.load()) flushedForFork_.notify_all();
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
  entries_.Wake();  // from its nap: what it was given is flushed at once
  bool done = flushed_.wait_until(l, deadline, [&] { return processed_.load() >= target || !running_; });
  --flushWaiters_;
  return done;
}

// The worker flushes its targets after every batch while forkWaiting_ is
// set, and before it sleeps: woken from its nap, the wait ends within a
// batch.
void Dispatcher::PrepareFork() {
  startMu_.lock();
  forkWaiting_.store(true);
  entries_.Wake();  // from its nap, in which it may hold lines it has not flushed
  std::unique_lock work(workMu_);
  flushedForFork_.wait(work, [&] { return unflushed_ == 0; });
  work.release();
}

void Dispatcher::ResumeAfterFork() {
  entries_.UnlockAfterFork();
  forkWaiting_.store(false);
  workMu_.unlock();
  startMu_.unlock();
}

void Dispatcher::ForgetAfterFork() {
  base::RenewAfterFork(thread_);
  hasThread_.store(false);
  threadId_.store(std::thread::id());
  base::RenewAfterFork(startMu_);
  base::RenewAfterFork(workMu_);
  base::RenewAfterFork(flushedForFork_);
  base::RenewAfterFork(periodMu_);
  base::RenewAfterFork(periodChanged_);
  base::RenewAfterFork(flushMu_);
  base::RenewAfterFork(flushed_);
  forkWaiting_.store(false);
  unflushed_ = 0;
  entries_.ForgetAfterFork();
  // The period that ran at the fork is the first of the child's worker.
  periodsStarted_.store(running_.load() ? 1 : 0);
  periodsEnded_.store(0);
  quitting_.store(false);
  queued_.store(0);
  processed_.store(0);
  flushWaiters_.store(0);
}

}  // namespace startup::log::internal
