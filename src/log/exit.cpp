/*
 * Ends the process after a bounded wait for queued entries; the first caller does the work, and
 * later callers block in pause until _exit ends them.
 */
#include "log/exit.hpp"

#include <unistd.h>

#include <atomic>
#include <string>

#include "base/fd.hpp"
#include "log/logger_core.hpp"

namespace startup::log {

void Exit(int status, std::string_view report) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  FlushAll(std::chrono::steady_clock::now() + kExitFlushTimeout);
  if (!report.empty()) {
    std::string line(report);
    line += '\n';
    base::WriteAll(2, line);
  }
  _exit(status);
}

}  // namespace startup::log
