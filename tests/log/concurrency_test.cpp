// Many threads logging while another switches the dispatch mode: every line
// arrives exactly once, each thread's lines in call order.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <thread>
#include <vector>

#include "log/logger.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"

namespace startup::log {
namespace {

TEST(Concurrency, LinesSurviveModeSwitches) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10'000;
  auto rec = std::make_shared<testing::RecordingTarget>();
  auto l = testing::QuietLogger({rec});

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
    loggers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) l->Info(t, i);
      --running;
    });
  }
  for (auto& th : loggers) th.join();
  switcher.join();
  l->Close();

  std::vector<int> next(kThreads, 0);
  int lines = 0;
  for (const auto& r : rec->Records()) {
    int t = 0, i = 0;
    auto p = std::from_chars(r.message.data(), r.message.data() + r.message.size(), t);
    std::from_chars(p.ptr + 1, r.message.data() + r.message.size(), i);
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t << ": out of order or twice";
    ++next[static_cast<std::size_t>(t)];
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kPerThread) << "no line is lost while the core is reconfigured";
  EXPECT_EQ(rec->markers, rec->closes);
  EXPECT_EQ(rec->opens, rec->closes);
}

}  // namespace
}  // namespace startup::log
