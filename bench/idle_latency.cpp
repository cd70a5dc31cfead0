// How long a line takes to reach its target when the logger is otherwise
// idle: the main thread logs a line, waits, and logs the next, so that the
// dispatcher has gone back to waiting each time. The only target notes the
// time each line reaches it; the program prints the percentiles of that
// time less the time just before the call, queued and synchronous, with
// the processors the process has and pinned to processor 0.
//
//   idle_latency [lines] [gap in ms]     (1000 lines 10 ms apart by default)
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "startup/base/error.hpp"
#include "startup/log/logger.hpp"
#include "startup/log/target.hpp"

namespace {

using namespace startup;
using Clock = std::chrono::steady_clock;

// Notes the time each entry reaches it, in the order they come.
class StampTarget final : public log::FilteredTarget {
 public:
  explicit StampTarget(std::size_t capacity) : reached_(capacity) {}
  // The times noted so far.
  std::span<const Clock::time_point> Reached() const { return {reached_.data(), count_.load()}; }

 private:
  base::Error openOutput(const log::WriterPtr&) override { return {}; }
  void write(std::span<const log::Entry* const> entries) override {
    std::size_t n = count_.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < entries.size() && n < reached_.size(); ++k) reached_[n++] = Clock::now();
    count_.store(n, std::memory_order_release);
  }

  std::vector<Clock::time_point> reached_;
  std::atomic<std::size_t> count_{0};
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;  // microseconds
  std::size_t reached = 0;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void setProcessors(const cpu_set_t& set) {
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

// Logs lines gap apart through a logger whose only target is a
// StampTarget. The logger's threads start after the affinity is set, and
// inherit it.
Figures measure(bool sync, long lines, std::chrono::milliseconds gap) {
  auto target = std::make_shared<StampTarget>(static_cast<std::size_t>(lines));
  auto logger = log::NewLogger({"startup"});
  logger->Core().Reconfigure([&](log::CoreSettings& s) {
    s.Targets = {target};
    s.syncMode = sync;
    return true;
  });
  std::vector<Clock::time_point> called(static_cast<std::size_t>(lines));
  for (long i = 0; i < lines; ++i) {
    std::this_thread::sleep_for(gap);
    called[static_cast<std::size_t>(i)] = Clock::now();
    logger->Info("exit code: ", i);
  }
  logger->Close();

  const auto reached = target->Reached();
  std::vector<double> micros;
  for (std::size_t k = 0; k < reached.size(); ++k)
    micros.push_back(std::chrono::duration<double, std::micro>(reached[k] - called[k]).count());
  Figures f;
  f.reached = reached.size();
  f.p50 = percentile(micros, 0.50);
  f.p99 = percentile(micros, 0.99);
  f.max = micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end());
  return f;
}

std::optional<long> positive(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<long> lines = argc > 1 ? positive(argv[1]) : 1000;
  const std::optional<long> gap = argc > 2 ? positive(argv[2]) : 10;
  if (argc > 3 || !lines || !gap) {
    std::fprintf(stderr, "usage: idle_latency [lines] [gap in ms]\n");
    return 2;
  }
  cpu_set_t all, first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  if (sched_getaffinity(0, sizeof all, &all) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  std::printf(
      "%ld lines %ld ms apart from one thread; latency: the time a line reached the target less the time\n"
      "just before its call, in us\n",
      *lines, *gap);
  std::printf("%-12s %4s %8s %8s %8s  %s\n", "dispatch", "cpus", "p50", "p99", "max", "lines reached");
  for (const bool pinned : {false, true}) {
    setProcessors(pinned ? first : all);
    for (const bool sync : {false, true}) {
      const Figures f = measure(sync, *lines, std::chrono::milliseconds(*gap));
      std::printf("%-12s %4d %8.1f %8.1f %8.1f  %zu/%ld\n", sync ? "synchronous" : "queued",
                  pinned ? 1 : CPU_COUNT(&all), f.p50, f.p99, f.max, f.reached, *lines);
      std::fflush(stdout);
    }
  }
}
