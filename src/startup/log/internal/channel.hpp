// Not API: part of the logging library's machinery, not installed.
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
// How the threads of a channel wait is a policy, Wait, an object of the
// channel's that keeps whatever it needs of each side: the channel asks it
// only to take the lock, to wait for a condition before sleeping on it, and
// tells it when a side has woken its partner (put or taken a value).
// SleepWait, the default, takes the lock and sleeps at once.
//
// Around a fork, the parent holds the channel's lock (LockForFork, then
// UnlockAfterFork), so that no value is half put or taken in the child's
// copy; the child forgets what the parent's threads did with it
// (ForgetAfterFork).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "startup/base/after_fork.hpp"

namespace startup::log::internal {

// The sides of a channel, as its wait policy tells them apart.
enum class Side {
  Putter,         // a thread handing a value over
  Receiver,       // the thread taking the values of a rendezvous, one by one
  BatchReceiver,  // the thread taking the values of a buffered channel, several at once
};

// Waiting without looking first.
struct SleepWait {
  // Takes lock.
  void Lock(std::unique_lock<std::mutex>& lock) { lock.lock(); }
  // A thread of side is about to sleep until ready(): gives ready(), after
  // looking for it as long as the policy likes.
  template <class Ready>
  bool Wait(Side /*side*/, const Ready& ready) {
    return ready();
  }
  // A thread of side has just made its partner's condition true.
  void Wake(Side /*side*/) {}
  // In a forked child: what the parent's threads left is forgotten.
  void ForgetAfterFork() {}
};

template <class T, class Wait = SleepWait>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) { ring_.resize(capacity > 0 ? capacity : 1); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands value over; false (value untouched) once the channel is closed.
  bool Put(T& value) {
    std::unique_lock lock(mu_, std::defer_lock);
    wait_.Lock(lock);
    if (Capacity() > 0 && !closed() && !hasRoom()) {
      lock.unlock();
      wait_.Wait(Side::Putter, [&] { return hasRoom() || closed(); });
      wait_.Lock(lock);
      while (!closed() && !hasRoom()) {
        ++sleepingPutters_;
        notFull_.wait(lock);
        --sleepingPutters_;
      }
    }
    if (closed()) return false;
    push(std::move(value));
    wait_.Wake(Side::Putter);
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
    wait_.Lock(lock);
    if (!waitForValue(lock, [] {})) return std::nullopt;
    std::optional<T> v(pop());
    wait_.Wake(receiver());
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
    wait_.Lock(lock);
    if (!waitForValue(lock, beforeSleep)) return 0;
    std::size_t n = 0;
    while (count() > 0) {
      out.push_back(pop());
      ++n;
      if (isLast(out.back())) break;
    }
    wait_.Wake(receiver());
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

  // In the parent, before and after a fork.
  void LockForFork() { mu_.lock(); }
  void UnlockAfterFork() { mu_.unlock(); }
  // In the child after a fork: the lock and conditions are made anew, and
  // the values in the channel, the parent's, are dropped. The capacity, and
  // whether the channel is closed, stay.
  void ForgetAfterFork() {
    base::RenewAfterFork(mu_);
    base::RenewAfterFork(notEmpty_);
    base::RenewAfterFork(notFull_);
    for (std::size_t i = 0; i < count(); ++i) ring_[(head_ + i) % ring_.size()] = T();
    head_ = 0;
    count_.store(0, std::memory_order_relaxed);
    sleepingReceivers_ = 0;
    sleepingPutters_ = 0;
    wait_.ForgetAfterFork();
  }

 private:
  // The state is changed only under the lock; the atomics let a spinning
  // thread watch it without the lock.
  std::size_t count() const { return count_.load(std::memory_order_relaxed); }
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  bool hasRoom() const { return count() < Capacity(); }
  // The receiving side, as the policy knows it.
  Side receiver() const { return Capacity() > 0 ? Side::BatchReceiver : Side::Receiver; }

  // Waits until the value of the given ticket has been taken (or the channel
  // is closed with it inside).
  void awaitTaken(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
    auto taken = [&] { return taken_.load(std::memory_order_relaxed) > ticket || closed(); };
    if (taken()) return;
    lock.unlock();
    if (wait_.Wait(Side::Putter, taken)) return;
    wait_.Lock(lock);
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
      lock.unlock();
      if (!wait_.Wait(receiver(), ready)) beforeSleep();
      wait_.Lock(lock);
      while (!ready()) {
        ++sleepingReceivers_;
        notEmpty_.wait(lock);
        --sleepingReceivers_;
      }
    }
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

  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<T> ring_;
  std::size_t head_ = 0;
  // Atomic, so that a policy that looks before sleeping may watch them
  // without the lock.
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> capacity_;
  std::atomic<bool> closed_{false};
  // Values ever taken: a putter waits for it to pass its ticket.
  std::atomic<std::uint64_t> taken_{0};
  std::size_t sleepingReceivers_ = 0;
  std::size_t sleepingPutters_ = 0;
  Wait wait_;
};

}  // namespace startup::log::internal
