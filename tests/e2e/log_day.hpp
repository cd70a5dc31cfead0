// The day an end-to-end test's runs happen on, as the supervisor dates its
// log file: the supervisor runs in a fixed time zone far from UTC, so that
// a date taken from the wrong clock shows, and the test computes the local
// date from the same rule.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"

namespace startup::e2e {

// A POSIX time-zone rule: local time is UTC + 14 hours, all year.
constexpr const char* kZone = "XYZ-14";
constexpr std::time_t kZoneOffset = 14 * 3600;

// The local date in kZone now, in the layout "%Y%m%d" or "%Y-%m-%d".
inline std::string localDate(const char* format = "%Y%m%d") {
  const std::time_t local = std::time(nullptr) + kZoneOffset;
  std::tm tm{};
  gmtime_r(&local, &tm);
  char text[16];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// The day a test's runs happen on: the local date before the first start,
// which must still be the date after the last run.
class Day {
 public:
  Day() : date_(localDate()), dashed_(localDate("%Y-%m-%d")) {}
  const std::string& Date() const { return date_; }
  const std::string& Dashed() const { return dashed_; }
  bool Unchanged() const { return localDate() == date_; }

 private:
  std::string date_, dashed_;
};

#define E2E_SKIP_IF_THE_DAY_CHANGED(day)                     \
  if (!(day).Unchanged()) {                                  \
    GTEST_SKIP() << "the local day changed during the test"; \
  }                                                          \
  static_assert(true)

// The supervisor's options with TZ set to kZone.
inline SpawnOptions inZone(SpawnOptions options) {
  std::erase_if(options.env, [](const std::string& e) { return e.starts_with("TZ="); });
  options.env.push_back(std::string("TZ=") + kZone);
  return options;
}

inline std::string dayFile(const Sandbox& box, const std::string& date) {
  return box.LogDir() + "/startup_" + date + ".log";
}
inline std::string latestLink(const Sandbox& box) { return box.LogDir() + "/startup_latest.log"; }

}  // namespace startup::e2e
