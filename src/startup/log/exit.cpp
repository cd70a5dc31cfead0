#include "startup/log/exit.hpp"

#include <unistd.h>

#include <atomic>
#include <string>

#include "startup/log/bounded_writer.hpp"
#include "startup/log/internal/core_registry.hpp"

namespace startup::log {

namespace {

// Set by the first caller of Exit.
std::atomic<bool> ending{false};

}  // namespace

void internal::ForgetExitAfterFork() { ending.store(false); }

void Exit(int status, std::string_view report) {
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  internal::FlushAll(std::chrono::steady_clock::now() + kExitFlushTimeout);
  // The last lines are on the storage before the status is, and the lines
  // a target lost are told: no target closes after this.
  internal::EndAll();
  if (!report.empty()) {
    std::string line(report);
    line += '\n';
    // Standard error may be a pipe nobody reads: the end does not wait for it.
    BoundedFdWriter(2, kExitReportPatience).Write(line);
  }
  _exit(status);
}

}  // namespace startup::log
