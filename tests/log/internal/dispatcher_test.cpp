// The dispatcher, as a core drives it: every queued entry reaches every
// target in order before the end-of-stream marker, each closing hands one
// marker, a synchronous call returns only once the entry before it is done,
// and Flush waits until what was queued is handed over.
#include "startup/log/internal/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "startup/log/logger.hpp"
#include "support/protocol_target.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"

namespace startup::log {
namespace {

using testing::Configure;
using testing::ProtocolTarget;
using testing::QuietLogger;
using testing::RecordingTarget;

TEST(Dispatcher, CloseDeliversEveryQueuedEntryBeforeTheMarker) {
  auto first = std::make_shared<RecordingTarget>();
  auto second = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({first, second});
  for (int i = 0; i < 10; ++i) l->Info(i);
  l->Close();
  const std::vector<std::string> want = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "marker"};
  EXPECT_EQ(first->Events(), want);
  EXPECT_EQ(second->Events(), want);
}

// Close comes after the marker, once per closing.
TEST(Dispatcher, EveryClosingHandsOneMarkerAndEveryOpeningOpensAgain) {
  auto target = std::make_shared<ProtocolTarget>();
  auto l = QuietLogger({target});
  l->Info("a");
  l->Close();
  ASSERT_FALSE(l->Open());
  l->Info("b");
  l->Close();
  EXPECT_EQ(target->Events(),
            (std::vector<std::string>{"open", "a", "marker", "close", "open", "b", "marker", "close"}));
}

// A target that takes its time over each entry and notes which it has
// finished.
class SlowTarget final : public FilteredTarget {
 public:
  std::atomic<long> done{-1};

 private:
  base::Error openOutput(const WriterPtr&) override { return {}; }
  void write(std::span<const Entry* const> entries) override {
    for (const Entry* e : entries) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      done.store(std::stol(e->Message));
    }
  }
};

// A synchronous call returns only once the dispatcher has taken its entry,
// which it does only once it is done with the one before: a single caller
// is never more than one entry ahead of the targets.
TEST(Dispatcher, ASynchronousCallReturnsOnlyOnceThePreviousEntryIsDone) {
  for (bool unbuffered : {false, true}) {
    SCOPED_TRACE(unbuffered ? "queued dispatch with no places" : "synchronous dispatch");
    auto slow = std::make_shared<SlowTarget>();
    auto l = QuietLogger({slow});
    Configure(*l, [&](CoreSettings& s) {
      s.syncMode = !unbuffered;
      s.BufferSize = 0;
    });
    int early = 0;
    for (long k = 0; k < 300; ++k) {
      l->Info(k);
      if (slow->done.load() < k - 1) ++early;
    }
    l->Close();
    EXPECT_EQ(early, 0) << "calls that returned before the entry before theirs was done";
    EXPECT_EQ(slow->done.load(), 299);
  }
}

TEST(Dispatcher, SynchronousAndUnbufferedDispatchDeliverInOrder) {
  for (bool sync : {true, false}) {
    auto rec = std::make_shared<RecordingTarget>();
    auto l = QuietLogger({rec});
    Configure(*l, [&](CoreSettings& s) {
      s.BufferSize = 0;
      s.syncMode = sync;
    });
    ASSERT_TRUE(l->Core().IsOpen());
    for (int i = 0; i < 100; ++i) l->Info(i);
    l->Close();
    auto events = rec->Events();
    ASSERT_EQ(events.size(), 102u);  // the marker of the first closing, the lines, the marker
    for (int i = 0; i < 100; ++i) EXPECT_EQ(events[static_cast<std::size_t>(i) + 1], std::to_string(i));
  }
}

TEST(Dispatcher, FlushWaitsUntilEveryQueuedEntryWasHandedOver) {
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({rec});
  for (int i = 0; i < 500; ++i) l->Info(i);
  EXPECT_TRUE(l->Core().Flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(rec->Records().size(), 500u);
}

// A target that gathers lines and shows them only once flushed, as the
// file target does.
class GatheringTarget final : public FilteredTarget {
 public:
  std::vector<std::string> Shown() const {
    std::lock_guard l(mu_);
    return shown_;
  }

 private:
  base::Error openOutput(const WriterPtr&) override { return {}; }
  void write(std::span<const Entry* const> entries) override {
    for (const Entry* e : entries) gathered_.push_back(e->Message);
  }
  void flushOutput() override {
    std::lock_guard l(mu_);
    shown_.insert(shown_.end(), gathered_.begin(), gathered_.end());
    gathered_.clear();
  }

  std::vector<std::string> gathered_;
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
};

// A target that may wait, and the first time it writes (or flushes) waits
// until the test lets it go: a console nobody reads, a daemon that takes
// nothing.
class WaitingTarget final : public FilteredTarget {
 public:
  explicit WaitingTarget(bool inFlush) : inFlush_(inFlush) {}
  bool MayWait() const override { return true; }

  // Waits until the target waits, or a generous bound passed.
  bool AwaitWaiting() {
    std::unique_lock l(mu_);
    return changed_.wait_for(l, std::chrono::seconds(20), [&] { return waiting_; });
  }
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  base::Error openOutput(const WriterPtr&) override { return {}; }
  void write(std::span<const Entry* const>) override {
    if (!inFlush_) hold();
  }
  void flushOutput() override {
    if (inFlush_) hold();
  }
  void hold() {
    std::unique_lock l(mu_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(l, [&] { return released_; });
  }

  const bool inFlush_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
};

// A target that may wait holds back nothing the others were given: before
// it is handed a batch, the targets before it write out what they
// gathered, and it is flushed after the others.
TEST(Dispatcher, ATargetThatWaitsHoldsBackNoLineOfTheOthers) {
  for (bool waitsFirst : {false, true}) {
    SCOPED_TRACE(waitsFirst ? "first, waiting in its flush" : "last, waiting in its write");
    auto gathering = std::make_shared<GatheringTarget>();
    auto waiting = std::make_shared<WaitingTarget>(waitsFirst);
    auto l = waitsFirst ? QuietLogger({waiting, gathering}) : QuietLogger({gathering, waiting});
    l->Info("a");
    l->Info("b");
    ASSERT_TRUE(waiting->AwaitWaiting());
    // "b" may come in a later batch, behind the wait.
    const std::vector<std::string> shown = gathering->Shown();
    EXPECT_EQ(shown.empty() ? "" : shown.front(), "a") << "the lines wait for the target that waits";
    waiting->Release();
    l->Close();
    EXPECT_EQ(gathering->Shown(), (std::vector<std::string>{"a", "b"}));
  }
}

}  // namespace
}  // namespace startup::log
