#include "startup/base/channel.hpp"

#include <sched.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace startup::base::detail {

namespace {

// How long a waiting thread spins before it sleeps. Waking a sleeping
// thread costs several times this (a system call on each side and a
// switch of the processor), so a spin that catches its partner pays; one
// that does not is lost.
constexpr std::chrono::microseconds kSpinBudget{50};
// Rounds between two looks at the clock.
constexpr unsigned kRoundsPerClockRead = 64;
// Rounds between two offers of the processor to another thread: an offer
// is a system call, worth it only once the partner is late.
constexpr unsigned kRoundsPerYield = 256;

// The processors this process may run on, read once.
int processorsToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

bool manyProcessors() {
  static const bool many = processorsToRunOn() > 1;
  return many;
}

// Every kRoundsPerYield rounds the spinning thread offers its processor:
// the scheduler tends to wake a thread on the processor of the thread that
// woke it, and when that one spins instead of sleeping, the two share one
// processor while the other stays idle. With a processor to spare the
// offer returns at once.
void spinPause(unsigned round) {
  if (round % kRoundsPerYield == kRoundsPerYield - 1) {
    std::this_thread::yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  asm volatile("yield");
#endif
}

void yieldProcessor() { std::this_thread::yield(); }

int currentCpu() { return sched_getcpu(); }

void lockQuickly(std::unique_lock<std::mutex>& lock) {
  constexpr unsigned kTries = 100;
  if (manyProcessors()) {
    for (unsigned k = 0; k < kTries; ++k) {
      if (lock.try_lock()) return;
      spinPause(1);
    }
  }
  lock.lock();
}

bool spinBudgetLeft(unsigned round) {
  thread_local std::chrono::steady_clock::time_point deadline;
  if (round == 0) {
    deadline = std::chrono::steady_clock::now() + kSpinBudget;
    return true;
  }
  return round % kRoundsPerClockRead != 0 || std::chrono::steady_clock::now() < deadline;
}

}  // namespace startup::base::detail
