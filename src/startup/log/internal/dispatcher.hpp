// Not API: part of the logging library's machinery, not installed.
// The dispatcher of a core: one worker thread for the life of the core that
// hands entries to the targets. Each open period (Begin to End) it takes
// the entries put into its channel, in order, and hands them to every
// target in batches, until the end-of-stream marker; it counts the entries
// every target has flushed, so that Flush can wait for them.
//
// Around a fork (see core_registry.hpp) the parent's worker is held between
// two batches, with every target flushed, so that the child's copy of the
// targets holds no line of the parent's; the child forgets the parent's
// worker, its channel's entries and its counts, and starts a worker of its
// own at its next Put, Begin or End.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "startup/log/internal/channel.hpp"
#include "startup/log/logger_entry.hpp"
#include "startup/log/target.hpp"

namespace startup::log::internal {

class Dispatcher {
 public:
  Dispatcher() = default;
  // Ends the thread. No period may be running.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Starts a period (and, the first time, the thread). The channel holds
  // capacity entries; with 0 each Put waits until the dispatcher has taken
  // its entry. targets must stay as they are until End returns.
  void Begin(std::size_t capacity, const std::vector<TargetPtr>& targets);
  // Puts the end-of-stream marker after every entry put before it, waits
  // until every target has been handed it, and closes the channel: a Put
  // then fails until the next Begin.
  void End();
  // Hands an entry to the period running; false (entry untouched) when the
  // channel is closed. An urgent entry (one a target syncs, say) is taken
  // at once; the others may wait for the end of the dispatcher's nap.
  bool Put(EntryPtr& entry, bool urgent = false);
  // Waits until every entry put so far has been flushed by every target,
  // or no period runs, or the deadline passes. False on the deadline, and
  // at once on the dispatcher's own thread, which would wait for itself.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  // In the parent, before a fork: waits until the worker has handed the
  // batch in hand to the targets and they have flushed it, and keeps it
  // from taking up another until ResumeAfterFork. The caller holds the
  // core's lock, so no period begins or ends meanwhile.
  void PrepareFork();
  // Then, once every dispatcher rests: takes the channel's lock.
  void LockQueueForFork() { entries_.LockForFork(); }
  // In the parent after a fork: lets the channel and the worker go on.
  void ResumeAfterFork();
  // In the child after a fork: the worker, the entries in the channel and
  // the counts are the parent's, and are forgotten; a period that ran goes
  // on, with a worker of the child's own.
  void ForgetAfterFork();

 private:
  // Starts the worker unless it runs; false when it cannot be started
  // (which is reported on standard error).
  bool startWorker();
  void endWithoutWorker();
  void work();
  void process();
  // Hands a batch to every target in order. Under workMu_.
  void handOver(const std::vector<TargetPtr>& targets, std::span<const EntryPtr> batch);
  // Flushes the first n targets, those that may wait last. Under workMu_.
  void flushFirst(const std::vector<TargetPtr>& targets, std::size_t n);
  // Hands every line the targets gather to their outputs. Under workMu_.
  void flushTargets(const std::vector<TargetPtr>& targets);
  void countProcessed(std::size_t n);

  // How long the dispatcher naps, having run out of entries, before it
  // sleeps until the next entry wakes it (a quarter of it first, to gather
  // a stream's lines, before it flushes its targets): while lines trickle
  // in, their callers wake nobody (see Channel).
  static constexpr Channel<EntryPtr>::Nap kNap{1000};

  Channel<EntryPtr> entries_{0};
  const std::vector<TargetPtr>* targets_ = nullptr;
  std::vector<bool> mayWait_;  // MayWait of each target of the period; on the worker only
  std::atomic<bool> running_{false};

  std::thread thread_;
  std::atomic<bool> hasThread_{false};  // thread_ runs; set under startMu_
  std::mutex startMu_;
  std::atomic<std::thread::id> threadId_{};
  // Held by the worker while it hands entries to the targets (or flushes
  // them), and by a fork from PrepareFork to its end.
  std::mutex workMu_;
  std::condition_variable flushedForFork_;
  std::atomic<bool> forkWaiting_{false};  // a fork waits for the targets to flush
  std::uint64_t unflushed_ = 0;           // entries handed over since the last flush; under workMu_
  std::mutex periodMu_;
  std::condition_variable periodChanged_;
  // Changed under periodMu_; atomic so that a waiting thread can spin on them.
  std::atomic<std::uint64_t> periodsStarted_{0};
  std::atomic<std::uint64_t> periodsEnded_{0};
  std::atomic<bool> quitting_{false};

  // Entries put and entries every target has flushed, for Flush.
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> processed_{0};
  std::atomic<int> flushWaiters_{0};
  std::mutex flushMu_;
  std::condition_variable flushed_;
};

}  // namespace startup::log::internal
