// The cost of one log call as the calling thread sees it: queued dispatch,
// synchronous dispatch, and a call filtered out by level. The entries go
// to a target that discards them, so only the logger's own work is measured.
#include <benchmark/benchmark.h>

#include "log/logger.hpp"
#include "log/target_console.hpp"

namespace {

using namespace startup::log;

class Discard final : public FilteredTarget {
 public:
  startup::base::Error Open(const WriterPtr&) override { return {}; }
  void Process(const Entry* e) override {
    if (e == nullptr) close_.Put(true);
  }
  void Close() override { close_.Get(); }

 private:
  startup::base::Channel<bool> close_{0};
};

std::unique_ptr<Logger> discardingLogger(bool sync) {
  auto l = NewLogger({"startup"});
  l->Close();
  l->Core().Targets = {std::make_shared<Discard>()};
  l->Core().syncMode = sync;
  l->Open();
  return l;
}

void BM_LogQueued(benchmark::State& state) {
  auto l = discardingLogger(false);
  int i = 0;
  for (auto _ : state) l->Info("exit code: ", ++i);
  l->Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogQueued)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogSync(benchmark::State& state) {
  auto l = discardingLogger(true);
  int i = 0;
  for (auto _ : state) l->Info("exit code: ", ++i);
  l->Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogSync)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogFilteredOut(benchmark::State& state) {
  auto l = discardingLogger(false);
  l->Close();
  l->Core().MaxLevel = LevelInfo;
  l->Open();
  int i = 0;
  for (auto _ : state) l->Debug("exit code: ", ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredOut)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
