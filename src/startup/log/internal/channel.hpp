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
// Reopen clears that and sets a new capacity.
//
// The values wait in a vector that a batch receiver takes whole, swapping
// it for its own emptied one: the lock is held for a few instructions on
// either side however many values pass, so a putter seldom meets it
// taken. The two vectors keep their capacity, so a steady flow allocates
// nothing.
//
// Waking a sleeping thread costs a system call on each side and a switch of
// the processor, several times what handing a value over costs. So a
// receiver of a buffered channel may first nap (GetAll with a nap): sleep
// for a short time, during which putters leave their values without waking
// it, unless a value is urgent or a quarter of the capacity waits; only
// once a nap passed without a value does it sleep until woken, and then the
// next value wakes it. Wake ends a nap at once. A thread that waits
// sleeps; only the two sides of a rendezvous first look briefly for each
// other (see lookBriefly), and the lock is tried a moment before a thread
// sleeps on it (see lockSoon).
//
// Around a fork, the parent holds the channel's lock (LockForFork, then
// UnlockAfterFork), so that no value is half put or taken in the child's
// copy; the child forgets what the parent's threads did with it
// (ForgetAfterFork).
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "startup/base/after_fork.hpp"

namespace startup::log::internal {

template <class T>
class Channel {
 public:
  using Nap = std::chrono::microseconds;

  explicit Channel(std::size_t capacity) : capacity_(capacity) { items_.reserve(capacity); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands value over; false (value untouched) once the channel is closed.
  // An urgent value wakes a napping receiver.
  bool Put(T& value, bool urgent = false) {
    std::unique_lock lock(mu_, std::defer_lock);
    lockSoon(lock);
    while (capacity_ > 0 && !closed_ && !hasRoom()) {
      wakeReceiver(true);
      ++sleepingPutters_;
      notFull_.wait(lock);
      --sleepingPutters_;
    }
    if (closed_.load(std::memory_order_relaxed)) return false;
    push(std::move(value));
    // Values leave in the order they came: this one is taken once every
    // value now in the channel has been.
    const std::uint64_t ticket = taken_ + count() - 1;
    wakeReceiver(urgent || capacity_ == 0 || count() >= wakeBacklog());
    if (capacity_ > 0) return true;
    if (!takenOrClosed(ticket)) {
      lock.unlock();
      putterCpu_.store(sched_getcpu(), std::memory_order_relaxed);
      lookBriefly([&] { return takenOrClosed(ticket); }, receiverCpu_);
      lockSoon(lock);
    }
    while (!takenOrClosed(ticket)) {
      ++sleepingPutters_;
      notFull_.wait(lock);
      --sleepingPutters_;
    }
    return true;
  }
  bool Put(T&& value, bool urgent = false) { return Put(value, urgent); }

  // The next value; none once the channel is closed and empty.
  std::optional<T> Get() {
    std::unique_lock lock(mu_, std::defer_lock);
    lockSoon(lock);
    if (!waitForValue(
            lock, [] {}, Nap::zero()))
      return std::nullopt;
    std::optional<T> v(pop());
    wakePutters();
    return v;
  }

  // Waits for at least one value, then moves every waiting value into out,
  // stopping after the first one for which isLast is true. Gives the number
  // moved; 0 once the channel is closed and empty. When no value waits,
  // beforeSleep runs (with no lock held); then, where nap is not zero, the
  // receiver naps (see above) before it sleeps until woken.
  template <class Last, class BeforeSleep>
  std::size_t GetAll(std::vector<T>& out, Last isLast, BeforeSleep beforeSleep, Nap nap = Nap::zero()) {
    std::unique_lock lock(mu_, std::defer_lock);
    lockSoon(lock);
    if (!waitForValue(lock, beforeSleep, nap)) return 0;
    const std::size_t had = out.size();
    if (had == 0 && head_ == 0) {
      items_.swap(out);
    } else {
      for (std::size_t k = head_; k < items_.size(); ++k) out.push_back(std::move(items_[k]));
      items_.clear();
      head_ = 0;
    }
    // The values after the first last one stay, ahead of any put since.
    std::size_t n = out.size() - had;
    for (std::size_t k = had; k < out.size(); ++k) {
      if (!isLast(out[k])) continue;
      items_.insert(items_.begin(), std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(k + 1)),
                    std::make_move_iterator(out.end()));
      out.resize(k + 1);
      n = k + 1 - had;
      break;
    }
    taken_.store(taken_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    wakePutters();
    return n;
  }
  template <class Last>
  std::size_t GetAll(std::vector<T>& out, Last isLast) {
    return GetAll(out, isLast, [] {});
  }

  // Ends the receiver's nap or sleep now: it looks at the channel again.
  void Wake() {
    std::lock_guard lock(mu_);
    wakeReceiver(true);
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_.store(true, std::memory_order_release);
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  void Reopen(std::size_t capacity) {
    std::lock_guard lock(mu_);
    capacity_ = capacity;
    closed_.store(false, std::memory_order_relaxed);
    items_.reserve(capacity);
    notFull_.notify_all();
  }

  std::size_t Capacity() const {
    std::lock_guard lock(mu_);
    return capacity_;
  }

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
    items_.clear();
    head_ = 0;
    put_.store(taken_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    receiver_ = Receiver::Awake;
    sleepingPutters_ = 0;
  }

 private:
  enum class Receiver { Awake, Napping, Sleeping, Woken };

  bool hasRoom() const { return count() < capacity_; }
  // The values that wake a napping receiver.
  std::size_t wakeBacklog() const { return capacity_ / 4 > 0 ? capacity_ / 4 : 1; }

  // A sleeping receiver is woken by any value; a napping one only when
  // asked; one already woken is not woken twice.
  void wakeReceiver(bool evenFromNap) {
    if (receiver_ == Receiver::Sleeping || (receiver_ == Receiver::Napping && evenFromNap)) {
      receiver_ = Receiver::Woken;
      notEmpty_.notify_one();
    }
  }

  void wakePutters() {
    if (sleepingPutters_ > 0) notFull_.notify_all();
  }

  // Waits for a value; false when the channel is closed and empty. A
  // buffered channel's receiver with a nap first naps a quarter of it, so
  // that the values of a stream gather before beforeSleep runs (the
  // dispatcher's flush: a write per gathering rather than per catching
  // up), then runs it, naps the whole nap, and only then sleeps until woken.
  template <class BeforeSleep>
  bool waitForValue(std::unique_lock<std::mutex>& lock, BeforeSleep&& beforeSleep, Nap nap) {
    auto ready = [&] { return count() > 0 || closed_; };
    const bool napping = nap > Nap::zero() && capacity_ > 0;
    if (!ready() && napping) napFor(lock, nap / 4, ready);
    if (!ready() && capacity_ == 0) {
      // A rendezvous receiver looks briefly for the next putter (see
      // lookBriefly): in a stream of lines it comes within microseconds.
      lock.unlock();
      receiverCpu_.store(sched_getcpu(), std::memory_order_relaxed);
      lookBriefly(
          [&] {
            return put_.load(std::memory_order_acquire) > taken_.load(std::memory_order_relaxed) ||
                   closed_.load(std::memory_order_acquire);
          },
          putterCpu_);
      lockSoon(lock);
    }
    if (!ready()) {
      lock.unlock();
      beforeSleep();
      lockSoon(lock);
    }
    if (!ready() && napping) napFor(lock, nap, ready);
    while (!ready()) {
      receiver_ = Receiver::Sleeping;
      notEmpty_.wait(lock, [&] { return ready() || receiver_ == Receiver::Woken; });
      receiver_ = Receiver::Awake;
    }
    receiver_ = Receiver::Awake;
    return count() > 0;
  }

  template <class Ready>
  void napFor(std::unique_lock<std::mutex>& lock, Nap nap, const Ready& ready) {
    receiver_ = Receiver::Napping;
    notEmpty_.wait_for(lock, nap, [&] { return ready() || receiver_ == Receiver::Woken; });
    receiver_ = Receiver::Awake;
  }

  std::size_t count() const { return items_.size() - head_; }

  bool takenOrClosed(std::uint64_t ticket) const {
    return taken_.load(std::memory_order_acquire) > ticket || closed_.load(std::memory_order_acquire);
  }

  // The two sides of a rendezvous look for each other before they sleep:
  // the receiver, writing out the value before, takes a putter's value
  // within microseconds, and a putter in a stream of lines brings the next
  // as soon; sleeping and being woken costs each side a system call and a
  // switch of the processor, several times the processor time of the
  // whole hand-over (synchronous dispatch, one thread writing to a file),
  // and a receiver that sleeps first flushes its targets, a write per
  // line. With processors to spare it looks for up to kLook, offering its
  // processor at once when the partner last ran on it (the scheduler tends
  // to wake a thread where its waker runs; on a busy machine the two may
  // share one) and now and then anyway; with one processor it offers it
  // twice, to the partner that runs nowhere else.
  // A buffered channel never looks: its threads sleep.
  template <class Ready>
  static void lookBriefly(const Ready& ready, const std::atomic<int>& partnerCpu) {
    if (alone()) {
      for (int k = 0; k < 2 && !ready(); ++k) std::this_thread::yield();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLook;
    for (unsigned round = 1; !ready(); ++round) {
      if (round % 64 == 0 && std::chrono::steady_clock::now() > deadline) return;
      if (round % 256 == 0 || (round % 16 == 0 && partnerCpu.load(std::memory_order_relaxed) == sched_getcpu())) {
        std::this_thread::yield();  // to the partner, which may be waiting for this very processor
      } else {
        pause();
      }
    }
  }
  static constexpr std::chrono::microseconds kLook{50};

  // Takes the lock, trying it a moment first where processors are to
  // spare: it is held for a few instructions, and a thread that sleeps on
  // it pays a system call and a switch of the processor, and another to
  // wake it.
  static void lockSoon(std::unique_lock<std::mutex>& lock) {
    if (!alone()) {
      for (int k = 0; k < 100; ++k) {
        if (lock.try_lock()) return;
        pause();
      }
    }
    lock.lock();
  }

  // Whether the process may run on a single processor, read once.
  static bool alone() {
    static const bool one = [] {
      cpu_set_t set;
      CPU_ZERO(&set);
      if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency() < 2;
      return CPU_COUNT(&set) < 2;
    }();
    return one;
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  void push(T&& v) {
    items_.push_back(std::move(v));
    put_.store(put_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  T pop() {
    T v = std::move(items_[head_]);
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
    taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<T> items_;  // the values waiting are those from head_ on
  std::size_t head_ = 0;
  std::size_t capacity_;
  // Changed under the lock; atomic, so that a rendezvous putter may look
  // at them without it.
  std::atomic<bool> closed_{false};
  // Values ever taken: a putter of a rendezvous waits for it to pass its
  // ticket.
  std::atomic<std::uint64_t> taken_{0};
  // Values ever put; changed under the lock, read without it by a
  // rendezvous receiver that looks for the next.
  std::atomic<std::uint64_t> put_{0};
  // The processors the two sides of a rendezvous last looked from.
  std::atomic<int> putterCpu_{-1};
  std::atomic<int> receiverCpu_{-1};
  Receiver receiver_ = Receiver::Awake;
  std::size_t sleepingPutters_ = 0;
};

}  // namespace startup::log::internal
