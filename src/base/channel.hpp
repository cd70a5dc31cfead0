// A bounded first-in-first-out hand-over between threads.
//
// Capacity N > 0: Put waits while N values are waiting.
// Capacity 0 is a rendezvous: Put returns only once a receiver is waiting in
// Get or GetAll and the value has been handed to it; a Put that finds a
// receiver already waiting hands the value over without sleeping.
// Close makes every later Put fail (and wakes those waiting); values already
// handed over stay for the receivers. Reopen clears that and sets a new
// capacity. The ring only grows, so a steady flow allocates nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace startup::base {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) { ring_.resize(capacity > 0 ? capacity : 1); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands value over; false (value untouched) once the channel is closed.
  bool Put(T& value) {
    std::unique_lock lock(mu_);
    while (!closed_ && !hasRoom()) {
      ++putters_;
      notFull_.wait(lock);
      --putters_;
    }
    if (closed_) return false;
    push(std::move(value));
    if (receivers_ > 0) notEmpty_.notify_one();
    return true;
  }
  bool Put(T&& value) { return Put(value); }

  // The next value; none once the channel is closed and empty.
  std::optional<T> Get() {
    std::unique_lock lock(mu_);
    if (!waitForValue(lock)) return std::nullopt;
    std::optional<T> v(pop());
    if (putters_ > 0) notFull_.notify_all();
    return v;
  }

  // Waits for at least one value, then moves every waiting value into out,
  // stopping after the first one for which isLast is true. Gives the number
  // moved; 0 once the channel is closed and empty.
  template <class Last>
  std::size_t GetAll(std::vector<T>& out, Last isLast) {
    std::unique_lock lock(mu_);
    if (!waitForValue(lock)) return 0;
    std::size_t n = 0;
    while (count_ > 0) {
      out.push_back(pop());
      ++n;
      if (isLast(out.back())) break;
    }
    if (putters_ > 0) notFull_.notify_all();
    return n;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  void Reopen(std::size_t capacity) {
    std::lock_guard lock(mu_);
    capacity_ = capacity;
    closed_ = false;
    if (ring_.size() < capacity) grow(capacity);
    notFull_.notify_all();
  }

  std::size_t Capacity() const {
    std::lock_guard lock(mu_);
    return capacity_;
  }

 private:
  // A value may enter while fewer than capacity wait, or, for a rendezvous,
  // while fewer values wait than receivers are ready to take them.
  bool hasRoom() const { return capacity_ > 0 ? count_ < capacity_ : count_ < receivers_; }

  bool waitForValue(std::unique_lock<std::mutex>& lock) {
    ++receivers_;
    // A rendezvous putter may be waiting for this receiver to show up.
    if (capacity_ == 0 && putters_ > 0) notFull_.notify_all();
    while (count_ == 0 && !closed_) notEmpty_.wait(lock);
    --receivers_;
    return count_ > 0;
  }

  void push(T&& v) {
    if (count_ == ring_.size()) grow(ring_.size() * 2);
    ring_[(head_ + count_) % ring_.size()] = std::move(v);
    ++count_;
  }

  T pop() {
    T v = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return v;
  }

  void grow(std::size_t size) {
    std::vector<T> bigger(size);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(bigger);
    head_ = 0;
  }

  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<T> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t capacity_;
  std::size_t receivers_ = 0;
  std::size_t putters_ = 0;
  bool closed_ = false;
};

}  // namespace startup::base
