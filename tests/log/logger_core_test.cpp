#include "startup/log/logger_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "startup/log/logger.hpp"
#include "startup/log/target_console.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/subprocess.hpp"

namespace startup::log {
namespace {

using testing::Configure;
using testing::QuietLogger;
using testing::RecordingTarget;

// A target that notes every call of the core, in order: "open", the
// messages, "marker" and "close".
class ProtocolTarget final : public Target {
 public:
  base::Error Open(const WriterPtr&) override { return note("open"); }
  void Process(const Entry* entry) override { note(entry != nullptr ? entry->Message : "marker"); }
  void ProcessBatch(std::span<const EntryPtr> entries) override {
    for (const EntryPtr& e : entries) note(e->Message);
  }
  void Flush() override {}
  void Close() override { note("close"); }
  void SetLevel(const Leveler&) override {}
  void SetLevels(std::initializer_list<Level>) override {}

  std::vector<std::string> Events() const {
    std::lock_guard l(mu_);
    return events_;
  }

 private:
  base::Error note(std::string event) {
    std::lock_guard l(mu_);
    events_.push_back(std::move(event));
    return {};
  }

  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

TEST(CoreLogger, OpenTwiceStartsNoSecondDispatcherAndCloseTwiceReturns) {
  auto target = std::make_shared<ProtocolTarget>();
  auto l = QuietLogger({target});
  EXPECT_FALSE(l->Open());
  l->Close();
  l->Close();
  EXPECT_EQ(target->Events(), (std::vector<std::string>{"open", "marker", "close"}));
}

TEST(CoreLogger, CloseDeliversEveryQueuedEntryBeforeTheMarker) {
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
TEST(CoreLogger, EveryClosingHandsOneMarkerAndEveryOpeningOpensAgain) {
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

TEST(CoreLogger, ATargetThatFailedToOpenIsGoneForGood) {
  auto rec = std::make_shared<RecordingTarget>();
  rec->openError = base::Error::New("not now");
  auto errors = std::make_shared<MemoryWriter>();
  auto l = QuietLogger({});
  Configure(*l, [&](CoreSettings& s) { s.ErrorWriter = errors; });
  l->AddTarget(rec);
  EXPECT_EQ(errors->String(), "Failed to open target: not now\n");
  rec->openError = {};
  l->Close();
  ASSERT_FALSE(l->Open());
  EXPECT_EQ(rec->opens, 1);
  EXPECT_TRUE(l->Core().Settings().Targets.empty());
  l->Info("discarded by a core without targets");
}

TEST(CoreLogger, OpenChecks) {
  auto l = QuietLogger({});
  l->Close();
  EXPECT_EQ(l->Core()
                .Reconfigure(
                    [](CoreSettings& s) {
                      s.ErrorWriter = nullptr;
                      return true;
                    },
                    coreLogger::Reopen::Always)
                .Text(),
            "Logger.ErrorWriter must be set");
  EXPECT_FALSE(l->Core().IsOpen());

  Configure(*l, [](CoreSettings& s) {
    s.ErrorWriter = Stderr();
    s.BufferSize = -1;
  });
  EXPECT_EQ(l->Open().Text(), "Logger.BufferSize must be no less than 0");
  EXPECT_FALSE(l->Core().IsOpen());

  Configure(*l, [](CoreSettings& s) { s.syncMode = true; });  // the size is not looked at
  EXPECT_FALSE(l->Open());
  EXPECT_TRUE(l->Core().IsOpen());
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
TEST(CoreLogger, ASynchronousCallReturnsOnlyOnceThePreviousEntryIsDone) {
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

TEST(CoreLogger, SynchronousAndUnbufferedDispatchDeliverInOrder) {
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

TEST(CoreLogger, FlushWaitsUntilEveryQueuedEntryWasHandedOver) {
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({rec});
  for (int i = 0; i < 500; ++i) l->Info(i);
  EXPECT_TRUE(l->Core().Flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(rec->Records().size(), 500u);
}

// A logger in a child process whose console writes to the child's standard
// output; the child logs, then calls Fatal.
testing::ChildResult fatalInChild(Action action, bool sync) {
  return testing::RunInChild([=] {
    auto l = NewLogger({"t"});
    l->Close();
    auto console = NewConsoleTarget();
    console->ColorMode = false;
    Configure(*l, [&](CoreSettings& s) {
      s.Targets = {console};
      s.fatalAction = action;
      s.syncMode = sync;
    });
    l->Open();
    for (int i = 0; i < 200; ++i) l->Info("line ", i);
    l->Fatal("the end");
    l->Info("after");
    l->Close();
    return 0;
  });
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

TEST(CoreLogger, FatalActionsEndTheProcessAfterEveryLineIsWritten) {
  for (bool sync : {false, true}) {
    auto one = fatalInChild(ActionExit, sync);
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(countOf(one.output, "|Info|t|line "), 200);
    EXPECT_NE(one.output.find("|Info|t|line 199\n"), std::string::npos);
    // The line on the console, then the report on standard error.
    EXPECT_EQ(countOf(one.output, "|Fatal|t|the end"), 2) << one.output.substr(one.output.size() - 300);
    EXPECT_EQ(countOf(one.output, "after"), 0);

    auto two = fatalInChild(ActionCloseAndExit, sync);
    EXPECT_EQ(two.status, 255);
    EXPECT_EQ(countOf(two.output, "|Info|t|line "), 200);
    EXPECT_EQ(countOf(two.output, "|Fatal|t|the end"), 1);

    auto none = fatalInChild(0, sync);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(countOf(none.output, "after"), 1);
  }
}

}  // namespace
}  // namespace startup::log
