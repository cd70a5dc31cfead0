// The dispatcher of a core: one worker thread for the life of the core that
// hands entries to the targets. Each open period (Begin to End) it takes
// the entries put into its channel, in order, and hands them to every
// target in batches, until the end-of-stream marker; it counts the entries
// every target has flushed, so that Flush can wait for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "startup/base/channel.hpp"
#include "startup/log/logger_entry.hpp"
#include "startup/log/spin_wait.hpp"
#include "startup/log/target.hpp"

namespace startup::log {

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
  // channel is closed.
  bool Put(EntryPtr& entry);
  // Waits until every entry put so far has been flushed by every target,
  // or no period runs, or the deadline passes. False on the deadline, and
  // at once on the dispatcher's own thread, which would wait for itself.
  bool Flush(std::chrono::steady_clock::time_point deadline);

 private:
  void work();
  void process();
  void countProcessed(std::size_t n);

  base::Channel<EntryPtr, SpinWait> entries_{0};
  const std::vector<TargetPtr>* targets_ = nullptr;
  std::atomic<bool> running_{false};

  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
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

}  // namespace startup::log
