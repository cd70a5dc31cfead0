#include "base/channel.hpp"

#include <chrono>
#include <thread>

namespace startup::base::detail {

namespace {

// How long a waiting thread spins before it sleeps.
constexpr std::chrono::microseconds kSpinBudget{20};
// Rounds between two looks at the clock.
constexpr unsigned kRoundsPerClockRead = 64;
// Rounds between two offers of the processor to another thread.
constexpr unsigned kRoundsPerYield = 128;

}  // namespace

bool spinWorthwhile() {
  static const bool worthwhile = std::thread::hardware_concurrency() > 1;
  return worthwhile;
}

// Every kRoundsPerYield rounds the spinning thread offers its processor:
// with more runnable threads than processors (four loggers and the
// dispatcher on two), the thread it waits for may be the one waiting for a
// processor. With a processor to spare the offer returns at once.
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

bool spinBudgetLeft(unsigned round) {
  thread_local std::chrono::steady_clock::time_point deadline;
  if (round == 0) {
    deadline = std::chrono::steady_clock::now() + kSpinBudget;
    return true;
  }
  return round % kRoundsPerClockRead != 0 || std::chrono::steady_clock::now() < deadline;
}

}  // namespace startup::base::detail
