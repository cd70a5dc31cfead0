// The cost of one log call as the calling thread sees it: queued dispatch,
// synchronous dispatch, and a call filtered out by level. The entries go
// to a target that discards them, so only the logger's own work is measured.
// The counter allocs_per_call gives the heap allocations of the whole
// process (the dispatcher included) per log call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "startup/log/logger.hpp"
#include "startup/log/target_console.hpp"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// The replacements pair new with delete through malloc and free, which g++
// cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace startup::log;

// Counts the allocations made while the loop of a benchmark runs.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocations.load()) {}
  ~AllocationCounter() {
    state_.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

class Discard final : public FilteredTarget {
  startup::base::Error openOutput(const WriterPtr&) override { return {}; }
  void write(std::span<const Entry* const>) override {}
};

std::unique_ptr<Logger> discardingLogger(bool sync) {
  auto l = NewLogger({"startup"});
  l->Core().Reconfigure([&](CoreSettings& s) {
    s.Targets = {std::make_shared<Discard>()};
    s.syncMode = sync;
    return true;
  });
  return l;
}

void BM_LogQueued(benchmark::State& state) {
  auto l = discardingLogger(false);
  int i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) l->Info("exit code: ", ++i);
  }
  l->Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogQueued)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogSync(benchmark::State& state) {
  auto l = discardingLogger(true);
  int i = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) l->Info("exit code: ", ++i);
  }
  l->Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogSync)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogFilteredOut(benchmark::State& state) {
  auto l = discardingLogger(false);
  l->Core().Reconfigure([](CoreSettings& s) {
    s.MaxLevel = LevelInfo;
    return true;
  });
  int i = 0;
  for (auto _ : state) l->Debug("exit code: ", ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredOut)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
