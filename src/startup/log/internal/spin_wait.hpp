// Not API: part of the logging library's machinery, not installed.
// How the dispatcher and the threads that log wait for each other.
//
// Waking a sleeping thread costs a system call on each side and a switch of
// the processor, several times what a hand-over between two running threads
// costs. SpinWait, the wait policy of the core's channel (see
// base::Channel), therefore looks again for a moment before a thread
// sleeps:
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

namespace startup::log::internal {

struct SpinWait {
  static constexpr std::chrono::microseconds kSpinBudget{50};
  static constexpr unsigned kGatherRounds = 2048;

  static void Lock(std::unique_lock<std::mutex>& lock);
  // Looks at ready() until it holds or the budget is spent; gives ready().
  template <class Ready>
  static bool Until(const Ready& ready, const std::atomic<int>* partnerCpu = nullptr);
  static void Gather();
  // The processor the calling thread runs on, or -1.
  static int Cpu();

  // The parts Until is made of.
  static bool manyProcessors();
  static void pause(unsigned round);
  static bool budgetLeft(unsigned round);
  static void yieldProcessor();
  static constexpr unsigned kYields = 2;
};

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
