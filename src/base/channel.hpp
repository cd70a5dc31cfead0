// A bounded first-in-first-out hand-over between threads.
//
// Capacity N > 0: Put waits while N values are waiting.
// Capacity 0 is a rendezvous: Put returns only once its value has been
// handed to a receiver. A Put that finds a receiver waiting in Get or GetAll
// hands the value over and returns without sleeping. One that finds none
// leaves its value ready for the next receiver and waits until a receiver
// has taken it, so that a busy receiver, coming back, takes it at once
// rather than first calling for it. A receiver waiting in GetAll takes the
// values of every putter that meets it before it wakes, up to
// kRendezvousBatch, so putters that queue up behind a busy receiver are
// served together.
// Close makes every later Put fail (and wakes those waiting): a Put still
// waiting for room fails and keeps its value, one whose value is already in
// the channel returns true. Values in the channel stay for the receivers.
// Reopen clears that and sets a new capacity. The ring only grows, so a
// steady flow allocates nothing.
//
// On a machine with more than one processor a thread that would have to
// wait first spins for a few microseconds, watching the state without the
// lock: a partner that is about to arrive then meets it without either
// thread sleeping and being woken. While it spins it now and then offers
// its processor to a thread that waits for one.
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

// Spins until ready() or until the spin budget is spent; gives ready().
// Returns at once on a single processor.
bool SpinUntil(const auto& ready);

namespace detail {
bool spinWorthwhile();
void spinPause(unsigned round);
bool spinBudgetLeft(unsigned round);
}  // namespace detail

bool SpinUntil(const auto& ready) {
  if (!detail::spinWorthwhile()) return ready();
  for (unsigned round = 0; detail::spinBudgetLeft(round); ++round) {
    if (ready()) return true;
    detail::spinPause(round);
  }
  return ready();
}

template <class T>
class Channel {
 public:
  static constexpr std::size_t kRendezvousBatch = 64;

  explicit Channel(std::size_t capacity) : capacity_(capacity) { ring_.resize(capacity > 0 ? capacity : 1); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands value over; false (value untouched) once the channel is closed.
  bool Put(T& value) {
    std::unique_lock lock(mu_);
    if (!closed() && !hasRoom()) {
      lock.unlock();
      SpinUntil([&] { return hasRoom() || closed(); });
      lock.lock();
      while (!closed() && !hasRoom()) {
        ++sleepingPutters_;
        notFull_.wait(lock);
        --sleepingPutters_;
      }
    }
    if (closed()) return false;
    const bool receiverWaiting = count() < receivers_.load(std::memory_order_relaxed);
    push(std::move(value));
    // Values leave in the order they came: this one is taken once every
    // value now in the channel has been.
    const std::uint64_t ticket = taken_.load(std::memory_order_relaxed) + count() - 1;
    if (sleepingReceivers_ > 0) notEmpty_.notify_one();
    if (Capacity() > 0 || receiverWaiting) return true;
    awaitTaken(lock, ticket);
    return true;
  }
  bool Put(T&& value) { return Put(value); }

  // The next value; none once the channel is closed and empty.
  std::optional<T> Get() {
    std::unique_lock lock(mu_);
    if (!waitForValue(lock, 1)) return std::nullopt;
    std::optional<T> v(pop());
    if (sleepingPutters_ > 0) notFull_.notify_all();
    return v;
  }

  // Waits for at least one value, then moves every waiting value into out,
  // stopping after the first one for which isLast is true. Gives the number
  // moved; 0 once the channel is closed and empty.
  template <class Last>
  std::size_t GetAll(std::vector<T>& out, Last isLast) {
    std::unique_lock lock(mu_);
    if (!waitForValue(lock, kRendezvousBatch)) return 0;
    std::size_t n = 0;
    while (count() > 0) {
      out.push_back(pop());
      ++n;
      if (isLast(out.back())) break;
    }
    if (sleepingPutters_ > 0) notFull_.notify_all();
    return n;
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

  // A value may enter while fewer than capacity wait, or, for a rendezvous,
  // while fewer values wait than waiting receivers are ready to take, and
  // always when none waits.
  bool hasRoom() const {
    const std::size_t cap = capacity_.load(std::memory_order_relaxed);
    return cap > 0 ? count() < cap : count() < std::max<std::size_t>(receivers_.load(std::memory_order_relaxed), 1);
  }

  // Waits until the value of the given ticket has been taken (or the channel
  // is closed with it inside).
  void awaitTaken(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
    auto taken = [&] { return taken_.load(std::memory_order_relaxed) > ticket || closed(); };
    if (taken()) return;
    lock.unlock();
    if (SpinUntil(taken)) return;
    lock.lock();
    while (!taken()) {
      ++sleepingPutters_;
      notFull_.wait(lock);
      --sleepingPutters_;
    }
  }

  // Waits as a receiver ready to take up to slots values of a rendezvous.
  bool waitForValue(std::unique_lock<std::mutex>& lock, std::size_t slots) {
    receivers_.fetch_add(slots, std::memory_order_relaxed);
    // A rendezvous putter may be waiting for this receiver to show up.
    if (Capacity() == 0 && sleepingPutters_ > 0) notFull_.notify_all();
    if (count() == 0 && !closed()) {
      lock.unlock();
      SpinUntil([&] { return count() > 0 || closed(); });
      lock.lock();
      while (count() == 0 && !closed()) {
        ++sleepingReceivers_;
        notEmpty_.wait(lock);
        --sleepingReceivers_;
      }
    }
    receivers_.fetch_sub(slots, std::memory_order_relaxed);
    return count() > 0;
  }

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
  std::atomic<std::size_t> receivers_{0};
  std::atomic<bool> closed_{false};
  // Values ever taken: a putter waits for it to pass its ticket.
  std::atomic<std::uint64_t> taken_{0};
  std::size_t sleepingReceivers_ = 0;
  std::size_t sleepingPutters_ = 0;
};

}  // namespace startup::base
