#include "startup/log/internal/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace startup::log::internal {
namespace {

using namespace std::chrono_literals;

TEST(Channel, RendezvousPutWaitsForAReceiver) {
  Channel<int> ch(0);
  std::atomic<bool> returned{false};
  std::thread putter([&] {
    ch.Put(7);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned) << "Put returned with no receiver";
  EXPECT_EQ(ch.Get(), 7);
  putter.join();
  EXPECT_TRUE(returned);
}

// A putter that arrives while the receiver is busy has its value taken as
// soon as the receiver comes back, and returns only then.
TEST(Channel, RendezvousPutAheadOfABusyReceiverReturnsOnceTaken) {
  Channel<int> ch(0);
  std::atomic<int> put{0};
  std::thread putter([&] {
    for (int v : {1, 2, 3}) {
      ch.Put(v);
      ++put;
    }
  });
  std::vector<int> got;
  for (int k = 1; k <= 3; ++k) {
    std::this_thread::sleep_for(50ms);  // busy
    EXPECT_LE(put, k - 1) << "Put returned before its value was taken";
    ASSERT_EQ(ch.GetAll(got, [](int) { return false; }), 1u);
  }
  putter.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Channel, RendezvousHandsOverToAWaitingReceiverWithoutBlocking) {
  Channel<int> ch(0);
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Get(); });
  // Once the receiver waits, Put completes.
  ASSERT_TRUE(ch.Put(5));
  receiver.join();
  EXPECT_EQ(got, 5);
}

TEST(Channel, BufferedPutBlocksOnlyWhenFull) {
  Channel<int> ch(2);
  ASSERT_TRUE(ch.Put(1));
  ASSERT_TRUE(ch.Put(2));
  std::atomic<bool> returned{false};
  std::thread putter([&] {
    ch.Put(3);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned) << "Put returned on a full channel";
  EXPECT_EQ(ch.Get(), 1);
  putter.join();
  EXPECT_EQ(ch.Get(), 2);
  EXPECT_EQ(ch.Get(), 3);
}

TEST(Channel, KeepsEachProducersOrder) {
  for (std::size_t capacity : {0, 1, 16}) {
    Channel<int> ch(capacity);
    constexpr int kPerProducer = 5000;
    auto produce = [&](int base) {
      for (int i = 0; i < kPerProducer; ++i) ch.Put(base + i);
    };
    std::thread a(produce, 0), b(produce, 1'000'000);
    int nextA = 0, nextB = 1'000'000;
    std::vector<int> batch;
    for (int received = 0; received < 2 * kPerProducer;) {
      batch.clear();
      // The receiver naps: the backlog wakes it, or the end of its nap.
      received += static_cast<int>(ch.GetAll(
          batch, [](int) { return false; }, [] {}, 200us));
      for (int v : batch) {
        int& next = v < 1'000'000 ? nextA : nextB;
        ASSERT_EQ(v, next) << "capacity " << capacity;
        ++next;
      }
    }
    a.join();
    b.join();
  }
}

TEST(Channel, GetAllStopsAfterTheLastMarker) {
  Channel<int> ch(8);
  for (int v : {1, 2, -1, 3}) ch.Put(v);
  std::vector<int> out;
  EXPECT_EQ(ch.GetAll(out, [](int v) { return v < 0; }), 3u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, -1}));
  // What followed the marker stays first, ahead of what is put since; and
  // a receiver's list that is not empty is added to.
  for (int v : {4, -2, 5}) ch.Put(v);
  EXPECT_EQ(ch.GetAll(out, [](int v) { return v < 0; }), 3u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, -1, 3, 4, -2}));
  EXPECT_EQ(ch.Get(), 5);
}

// Close ends every wait of a putter. One waiting for room fails and keeps
// its value; one whose value is in the channel (a rendezvous putter with no
// receiver, or a buffered one) succeeds, and its value stays for a
// receiver.
TEST(Channel, CloseFailsPutsAndWakesThoseWaiting) {
  for (std::size_t capacity : {0, 1}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Channel<std::unique_ptr<int>> ch(capacity);
    std::atomic<int> returned{0};
    std::atomic<bool> firstOk{false}, secondOk{false};
    std::thread first([&] {
      auto v = std::make_unique<int>(1);
      firstOk = ch.Put(v);
      ++returned;
    });
    std::this_thread::sleep_for(50ms);
    std::thread second([&] {
      auto v = std::make_unique<int>(2);
      secondOk = ch.Put(v);
      EXPECT_EQ(v == nullptr, secondOk.load()) << "a failed Put leaves the value with the caller";
      ++returned;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(returned, capacity == 0 ? 0 : 1) << "only a buffered Put with room returns without a receiver";
    ch.Close();
    first.join();
    second.join();
    EXPECT_TRUE(firstOk);
    EXPECT_EQ(secondOk, capacity == 0) << "the second waited for room only with capacity 1";
    std::vector<int> left;
    for (std::optional<std::unique_ptr<int>> v; (v = ch.Get());) left.push_back(**v);
    const std::vector<int> want = capacity == 0 ? std::vector<int>{1, 2} : std::vector<int>{1};
    EXPECT_EQ(left, want);
  }
}

TEST(Channel, ReopenKeepsWaitingValuesAndTakesTheNewCapacity) {
  Channel<int> ch(4);
  ch.Put(1);
  ch.Close();
  EXPECT_FALSE(ch.Put(2));
  ch.Reopen(8);
  EXPECT_EQ(ch.Capacity(), 8u);
  EXPECT_TRUE(ch.Put(3));
  EXPECT_EQ(ch.Get(), 1);
  EXPECT_EQ(ch.Get(), 3);
}

// A napping receiver is not woken by an ordinary value, but is by an
// urgent one and by Wake; once a nap passed empty, any value wakes it.
TEST(Channel, ANappingReceiverIsWokenOnlyWhenAsked) {
  Channel<int> ch(64);
  auto takenWithin = [&](auto put) {
    std::vector<int> got;
    std::atomic<bool> napping{false};
    std::thread receiver([&] {
      ch.GetAll(
          got, [](int) { return false; }, [&] { napping = true; }, 3s);
    });
    while (!napping) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);  // well into the nap
    const auto start = std::chrono::steady_clock::now();
    put();
    receiver.join();
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(takenWithin([&] { ch.Put(1, true); }), 1s) << "an urgent value left the receiver napping";
  EXPECT_LT(takenWithin([&] {
              ch.Put(2);
              ch.Wake();
            }),
            1s)
      << "Wake left the receiver napping";
  EXPECT_GE(takenWithin([&] { ch.Put(3); }), 1s) << "an ordinary value woke a napping receiver";
  std::vector<int> got;
  std::thread receiver([&] {
    ch.GetAll(
        got, [](int) { return false; }, [] {}, 1ms);
  });
  std::this_thread::sleep_for(100ms);  // past the nap: asleep until woken
  ch.Put(4);
  receiver.join();
  EXPECT_EQ(got, std::vector<int>{4});
}

}  // namespace
}  // namespace startup::log::internal
