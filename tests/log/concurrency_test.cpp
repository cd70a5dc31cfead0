// Many threads logging while another switches the dispatch mode: every line
// arrives exactly once, each thread's lines in call order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "startup/log/logger.hpp"
#include "support/numbered_lines.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"

namespace startup::log {
namespace {

TEST(Concurrency, LinesSurviveModeSwitches) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10'000;
  auto rec = std::make_shared<testing::RecordingTarget>();
  auto l = testing::QuietLogger({rec});

  // The count is full before the switcher starts, so the switcher cannot see zero early; it keeps
  // switching until the last logging thread has finished.
  std::atomic<int> running{kThreads};
  std::thread switcher([&] {
    bool sync = false;
    while (running.load() > 0) {
      sync = !sync;
      sync ? l->Sync() : l->Async();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything
    // captured by reference outlives them, as they are joined below.
    loggers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) l->Info(t, i);
      --running;
    });
  }
  for (auto& th : loggers) th.join();
  switcher.join();
  l->Close();

  testing::NumberedLines lines(kThreads);
  for (const auto& r : rec->Records()) ASSERT_TRUE(lines.Take(r.message));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(lines.Count(t), kPerThread) << "thread " << t << ": no line is lost while the core is reconfigured";
  }
  // However many switches took place, each opening of the target must be paired with one end
  // marker.
  EXPECT_EQ(rec->opens, rec->markers);
}

}  // namespace
}  // namespace startup::log
