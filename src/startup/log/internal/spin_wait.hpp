// Not API: part of the logging library's machinery, not installed.
// How the dispatcher and the threads that log wait for each other.
//
// Waking a sleeping thread costs a system call on each side and a switch of
// the processor, several times what a hand-over between two running threads
// costs. SpinWait, the wait policy of the core's channel (see Channel),
// therefore looks again for a moment before a thread sleeps:
// - a thread about to sleep spins for up to kSpinBudget, so that a partner
//   about to arrive meets it running;
// - when the partner last ran on this very processor (the scheduler tends
//   to wake a thread where its waker runs), spinning would only keep it
//   off: the thread offers its processor instead;
// - with a single processor to run on, nothing changes while a thread
//   spins: it only offers the processor a few times;
// - a receiver that found entries after looking leaves a busy putter
//   kGatherRounds pauses to add more, so that they are taken in one batch
//   rather than one hand-over of the lock each;
// - a lock is tried for a moment before sleeping on it: the channel's
//   critical sections are a few instructions.
// bench/compare measures what each part is worth.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "startup/log/internal/channel.hpp"

namespace startup::log::internal {

class SpinWait {
 public:
  static constexpr std::chrono::microseconds kSpinBudget{50};
  static constexpr unsigned kGatherRounds = 2048;

  // The policy of a channel (see Channel): each side's processor is kept
  // here, so that a waiter whose partner is on its own processor offers it
  // instead of spinning; a batch receiver whose look found values gathers.
  static void Lock(std::unique_lock<std::mutex>& lock);
  template <class Ready>
  bool Wait(Side side, const Ready& ready);
  void Wake(Side side) { cpuOf(side).store(Cpu(), std::memory_order_relaxed); }
  void ForgetAfterFork() {
    putterCpu_.store(-1, std::memory_order_relaxed);
    receiverCpu_.store(-1, std::memory_order_relaxed);
  }

  // Looks at ready() until it holds or the budget is spent; gives ready().
  // partnerCpu, when given, holds the processor the thread waited for last
  // ran on (-1: unknown). Also the dispatcher's own wait between periods.
  template <class Ready>
  static bool Until(const Ready& ready, const std::atomic<int>* partnerCpu = nullptr);
  // The processor the calling thread runs on, or -1.
  static int Cpu();

  // The parts Until is made of.
  static bool manyProcessors();
  static void pause(unsigned round);
  static bool budgetLeft(unsigned round);
  static void yieldProcessor();
  static void gather();
  static constexpr unsigned kYields = 2;

 private:
  std::atomic<int>& cpuOf(Side side) { return side == Side::Putter ? putterCpu_ : receiverCpu_; }

  std::atomic<int> putterCpu_{-1};
  std::atomic<int> receiverCpu_{-1};
};

template <class Ready>
bool SpinWait::Wait(Side side, const Ready& ready) {
  if (side != Side::Putter) Wake(side);  // where the receiver waits
  const bool came = Until(ready, side == Side::Putter ? &receiverCpu_ : &putterCpu_);
  if (came && side == Side::BatchReceiver) gather();
  return came;
}

template <class Ready>
bool SpinWait::Until(const Ready& ready, const std::atomic<int>* partnerCpu) {
  if (!manyProcessors()) {
    for (unsigned k = 0; k < kYields && !ready(); ++k) yieldProcessor();
    return ready();
  }
  int mine = partnerCpu != nullptr ? Cpu() : -1;
  for (unsigned round = 0; budgetLeft(round); ++round) {
    if (ready()) return true;
    if (mine >= 0 && partnerCpu->load(std::memory_order_relaxed) == mine) {
      yieldProcessor();
      mine = Cpu();
    } else {
      pause(round);
    }
  }
  return ready();
}

}  // namespace startup::log::internal
