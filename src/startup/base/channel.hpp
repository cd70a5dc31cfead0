// A bounded first-in-first-out hand-over between threads.
//
// Capacity N > 0: Put waits while N values are waiting.
// Capacity 0 is a rendezvous: Put returns only once a receiver has taken its
// value out of the channel. Putters that meet a busy receiver leave their
// values in the channel, in order, and each waits until its own value has
// been taken; the receiver, coming back, takes them together (GetAll).
// Close makes every later Put fail (and wakes those waiting): a Put still
// waiting for room fails and keeps its value, one whose value is already in
// the channel returns true. Values in the channel stay for the receivers.
// Reopen clears that and sets a new capacity. The ring only grows, so a
// steady flow allocates nothing.
//
// A thread that would have to wait first looks again for a moment without
// sleeping (see SpinUntil): a partner that is about to arrive then meets it
// without either thread sleeping and being woken, which costs far more than
// the look.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace startup::base {

// Looks at ready() until it holds or a short budget is spent, and gives
// ready(). With more than one processor to run on, the thread spins for up
// to a few tens of microseconds; with one, it only offers the processor to
// another thread a few times, since nothing can change while it spins.
// The partner it waits for may be waiting for this very processor (the
// scheduler tends to wake a thread on the processor of the thread that
// woke it): when partnerCpu, the processor the partner last ran on, is
// this thread's own, the thread offers its processor instead of spinning,
// and now and then it offers it anyway.
bool SpinUntil(const auto& ready, const std::atomic<int>* partnerCpu = nullptr);

namespace detail {
bool manyProcessors();
// The processor the calling thread runs on, or -1.
int currentCpu();
// Takes lock, first trying for a moment without sleeping when there are
// processors to spare: the critical sections here are a few instructions,
// and a thread that sleeps on a lock held that briefly costs its partner a
// system call to wake it.
void lockQuickly(std::unique_lock<std::mutex>& lock);
void spinPause(unsigned round);
bool spinBudgetLeft(unsigned round);
void yieldProcessor();
inline constexpr unsigned kYields = 2;
}  // namespace detail

bool SpinUntil(const auto& ready, const std::atomic<int>* partnerCpu) {
  if (!detail::manyProcessors()) {
    for (unsigned k = 0; k < detail::kYields && !ready(); ++k) detail::yieldProcessor();
    return ready();
  }
  int mine = partnerCpu != nullptr ? detail::currentCpu() : -1;
  for (unsigned round = 0; detail::spinBudgetLeft(round); ++round) {
    if (ready()) return true;
    if (mine >= 0 && partnerCpu->load(std::memory_order_relaxed) == mine) {
      detail::yieldProcessor();
      mine = detail::currentCpu();
    } else {
      detail::spinPause(round);
    }
  }
  return ready();
}

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) { ring_.resize(capacity > 0 ? capacity : 1); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands value over; false (value untouched) once the channel is closed.
  bool Put(T& value) {
    std::unique_lock lock(mu_, std::defer_lock);
    detail::lockQuickly(lock);
    if (Capacity() > 0 && !closed() && !hasRoom()) {
      lock.unlock();
      SpinUntil([&] { return hasRoom() || closed(); });
      detail::lockQuickly(lock);
      while (!closed() && !hasRoom()) {
        ++sleepingPutters_;
        notFull_.wait(lock);
        --sleepingPutters_;
      }
    }
    if (closed()) return false;
    push(std::move(value));
    putterCpu_.store(detail::currentCpu(), std::memory_order_relaxed);
    // Values leave in the order they came: this one is taken once every
    // value now in the channel has been.
    const std::uint64_t ticket = taken_.load(std::memory_order_relaxed) + count() - 1;
    if (sleepingReceivers_ > 0) notEmpty_.notify_one();
    if (Capacity() > 0) return true;
    awaitTaken(lock, ticket);
    return true;
  }
  bool Put(T&& value) { return Put(value); }

  // The next value; none once the channel is closed and empty.
  std::optional<T> Get() {
    std::unique_lock lock(mu_, std::defer_lock);
    detail::lockQuickly(lock);
    if (!waitForValue(lock, [] {})) return std::nullopt;
    std::optional<T> v(pop());
    if (sleepingPutters_ > 0) notFull_.notify_all();
    return v;
  }

  // Waits for at least one value, then moves every waiting value into out,
  // stopping after the first one for which isLast is true. Gives the number
  // moved; 0 once the channel is closed and empty. beforeSleep runs (with no
  // lock held) when no value came within the look that precedes sleeping.
  template <class Last, class BeforeSleep>
  std::size_t GetAll(std::vector<T>& out, Last isLast, BeforeSleep beforeSleep) {
    std::unique_lock lock(mu_, std::defer_lock);
    detail::lockQuickly(lock);
    if (!waitForValue(lock, beforeSleep)) return 0;
    std::size_t n = 0;
    while (count() > 0) {
      out.push_back(pop());
      ++n;
      if (isLast(out.back())) break;
    }
    if (sleepingPutters_ > 0) notFull_.notify_all();
    return n;
  }
  template <class Last>
  std::size_t GetAll(std::vector<T>& out, Last isLast) {
    return GetAll(out, isLast, [] {});
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_.store(true, std::memory_order_relaxed);
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  void Reopen(std::size_t capacity) {
    std::lock_guard lock(mu_);
    capacity_.store(capacity, std::memory_order_relaxed);
    closed_.store(false, std::memory_order_relaxed);
    if (ring_.size() < capacity) grow(capacity);
    notFull_.notify_all();
  }

  std::size_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }

 private:
  // The state is changed only under the lock; the atomics let a spinning
  // thread watch it without the lock.
  std::size_t count() const { return count_.load(std::memory_order_relaxed); }
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  bool hasRoom() const { return count() < Capacity(); }

  // Waits until the value of the given ticket has been taken (or the channel
  // is closed with it inside).
  void awaitTaken(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
    auto taken = [&] { return taken_.load(std::memory_order_relaxed) > ticket || closed(); };
    if (taken()) return;
    lock.unlock();
    if (SpinUntil(taken, &receiverCpu_)) return;
    detail::lockQuickly(lock);
    while (!taken()) {
      ++sleepingPutters_;
      notFull_.wait(lock);
      --sleepingPutters_;
    }
  }

  // Waits for a value; false when the channel is closed and empty.
  template <class BeforeSleep>
  bool waitForValue(std::unique_lock<std::mutex>& lock, BeforeSleep&& beforeSleep) {
    auto ready = [&] { return count() > 0 || closed(); };
    if (!ready()) {
      receiverCpu_.store(detail::currentCpu(), std::memory_order_relaxed);
      lock.unlock();
      if (!SpinUntil(ready, &putterCpu_)) {
        beforeSleep();
      } else if (Capacity() > 0) {
        gather();
      }
      detail::lockQuickly(lock);
      while (!ready()) {
        ++sleepingReceivers_;
        notEmpty_.wait(lock);
        --sleepingReceivers_;
      }
    }
    return count() > 0;
  }

  // A putter that is busy putting leaves its values for a moment more
  // before the receiver takes them: taken one by one, each would cost the
  // two threads a hand-over of the lock. Only where putters do not wait for
  // the receiver (capacity above 0). The receiver does not look at the
  // count meanwhile: every look would take its cache line from the putter.
  static void gather() {
    for (unsigned round = 0; round < kGatherRounds; ++round) detail::spinPause(1);
  }
  static constexpr unsigned kGatherRounds = 2048;

  void push(T&& v) {
    if (count() == ring_.size()) grow(ring_.size() * 2);
    ring_[(head_ + count()) % ring_.size()] = std::move(v);
    count_.fetch_add(1, std::memory_order_relaxed);
  }

  T pop() {
    T v = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    count_.fetch_sub(1, std::memory_order_relaxed);
    taken_.fetch_add(1, std::memory_order_relaxed);
    return v;
  }

  void grow(std::size_t size) {
    std::vector<T> bigger(size);
    for (std::size_t i = 0; i < count(); ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(bigger);
    head_ = 0;
  }

  alignas(64) mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<T> ring_;
  std::size_t head_ = 0;
  // What a spinning thread watches, on a cache line of its own, so that the
  // lock's traffic does not disturb it.
  alignas(64) std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> capacity_;
  std::atomic<bool> closed_{false};
  // Values ever taken: a putter waits for it to pass its ticket.
  std::atomic<std::uint64_t> taken_{0};
  // Where the receiver waited last, and where the last putter ran.
  std::atomic<int> receiverCpu_{-1};
  std::atomic<int> putterCpu_{-1};
  std::size_t sleepingReceivers_ = 0;
  std::size_t sleepingPutters_ = 0;
};

}  // namespace startup::base
