#include "startup/log/internal/spin_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "startup/log/internal/channel.hpp"

namespace startup::log::internal {
namespace {

// Until gives what ready() gives at the end, whether the partner it waits
// for runs elsewhere, on the same processor, or not at all.
TEST(SpinWait, UntilGivesWhetherItsConditionCameTrue) {
  std::atomic<int> here{SpinWait::Cpu()};
  std::atomic<int> elsewhere{-1};
  const std::atomic<int>* partners[] = {nullptr, &here, &elsewhere};
  for (const std::atomic<int>* partner : partners) {
    EXPECT_FALSE(SpinWait::Until([] { return false; }, partner));
    EXPECT_TRUE(SpinWait::Until([] { return true; }, partner));
    std::atomic<bool> set{false};
    std::thread partnerThread([&] { set = true; });
    const bool seen = SpinWait::Until([&] { return set.load(); }, partner);
    partnerThread.join();
    // What it gave was the condition as it last looked: true, or false
    // with the partner late.
    EXPECT_TRUE(!seen || set.load());
    EXPECT_TRUE(SpinWait::Until([&] { return set.load(); }, partner));
  }
}

TEST(SpinWait, LockExcludesLikeTheMutex) {
  std::mutex mu;
  long counter = 0;
  auto add = [&] {
    for (int i = 0; i < 20000; ++i) {
      std::unique_lock l(mu, std::defer_lock);
      SpinWait::Lock(l);
      ++counter;
    }
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

// The channel the dispatcher uses: the policy's looks, yields and gather
// lose no value and keep each putter's order, rendezvous and buffered.
TEST(SpinWait, ChannelKeepsEveryValueInEachPuttersOrder) {
  for (std::size_t capacity : {0, 1, 64}) {
    Channel<int, SpinWait> ch(capacity);
    constexpr int kPutters = 3, kEach = 4000, kApart = 1'000'000;
    std::vector<std::thread> putters;
    for (int p = 0; p < kPutters; ++p) {
      putters.emplace_back([&ch, p] {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch.Put(p * kApart + i));
      });
    }
    std::vector<int> next(kPutters, 0);
    std::vector<int> batch;
    for (int received = 0; received < kPutters * kEach;) {
      batch.clear();
      received += static_cast<int>(ch.GetAll(batch, [](int) { return false; }));
      for (int v : batch) {
        ASSERT_EQ(v % kApart, next[v / kApart]++) << "capacity " << capacity << ", putter " << v / kApart;
      }
    }
    for (auto& t : putters) t.join();
    ch.Close();
    EXPECT_EQ(ch.Get(), std::nullopt);
  }
}

}  // namespace
}  // namespace startup::log::internal
