// A clock that a test sets and moves by hand, for code that takes the
// current time through an injectable function, so that a test can cross
// midnight or tell two rotations apart without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "startup/base/time_format.hpp"

namespace startup::testing {

// The moment given in UTC.
inline base::TimePoint Utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                           std::int64_t nanos = 0) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
  const nanoseconds since =
      date.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanos};
  return base::TimePoint(duration_cast<base::TimePoint::duration>(since));
}

class FakeClock {
 public:
  explicit FakeClock(base::TimePoint start) : now_(base::UnixNano(start)) {}

  void Set(base::TimePoint t) { now_.store(base::UnixNano(t)); }
  void Advance(std::chrono::nanoseconds d) { now_.fetch_add(d.count()); }
  // Every reading after this one comes step later than the one before.
  void Tick(std::chrono::nanoseconds step) { step_.store(step.count()); }

  base::TimePoint Read() {
    const std::int64_t ns = now_.fetch_add(step_.load());
    return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::nanoseconds{ns}));
  }
  // A function reading this clock; the clock must outlive it.
  std::function<base::TimePoint()> Fn() {
    return [this] { return Read(); };
  }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<std::int64_t> step_{0};
};

}  // namespace startup::testing
