#include "startup/log/internal/spin_wait.hpp"

#include <sched.h>

#include <thread>

namespace startup::log::internal {

namespace {

// Rounds between two looks at the clock.
constexpr unsigned kRoundsPerClockRead = 64;
// Rounds between two offers of the processor to another thread: an offer
// is a system call, worth it only once the partner is late.
constexpr unsigned kRoundsPerYield = 256;
// Tries of a lock before sleeping on it.
constexpr unsigned kLockTries = 100;

// The processors this process may run on, read once.
int processorsToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

bool SpinWait::manyProcessors() {
  static const bool many = processorsToRunOn() > 1;
  return many;
}

// Every kRoundsPerYield rounds the spinning thread offers its processor:
// when its partner was woken on this processor and this thread spins
// instead of sleeping, the two share one processor while another stays
// idle. With a processor to spare the offer returns at once.
void SpinWait::pause(unsigned round) {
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

void SpinWait::yieldProcessor() { std::this_thread::yield(); }

int SpinWait::Cpu() { return sched_getcpu(); }

void SpinWait::Lock(std::unique_lock<std::mutex>& lock) {
  if (manyProcessors()) {
    for (unsigned k = 0; k < kLockTries; ++k) {
      if (lock.try_lock()) return;
      pause(1);
    }
  }
  lock.lock();
}

// The receiver does not look at the channel meanwhile: every look would
// take its cache line from the putter.
void SpinWait::gather() {
  for (unsigned round = 0; round < kGatherRounds; ++round) pause(1);
}

bool SpinWait::budgetLeft(unsigned round) {
  thread_local std::chrono::steady_clock::time_point deadline;
  if (round == 0) {
    deadline = std::chrono::steady_clock::now() + kSpinBudget;
    return true;
  }
  return round % kRoundsPerClockRead != 0 || std::chrono::steady_clock::now() < deadline;
}

}  // namespace startup::log::internal
