/*
 * Exercises the core's life cycle: repeated opening and closing, targets that fail to open,
 * settings refused at opening, and the ways Fatal can end the process. Most tests start from a
 * logger that QuietLogger has already opened, change its settings through Configure or
 * Reconfigure, and then look at the target's record or the core's state. The Fatal cases run in a
 * child process, whose exit status and output are checked in the parent.
 */
#include "startup/log/logger_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "startup/log/logger.hpp"
#include "startup/log/target_console.hpp"
#include "support/protocol_target.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/subprocess.hpp"

namespace startup::log {
namespace {

using testing::Configure;
using testing::ProtocolTarget;
using testing::QuietLogger;
using testing::RecordingTarget;

// QuietLogger returns an open logger, so the Open here is already the second one. The target's
// events must show one open and one close despite the doubled calls.
TEST(CoreLogger, OpenTwiceStartsNoSecondDispatcherAndCloseTwiceReturns) {
  auto target = std::make_shared<ProtocolTarget>();
  auto l = QuietLogger({target});
  EXPECT_FALSE(l->Open());
  l->Close();
  l->Close();
  EXPECT_EQ(target->Events(), (std::vector<std::string>{"open", "marker", "close"}));
}

TEST(CoreLogger, ATargetThatFailedToOpenIsGoneForGood) {
  auto rec = std::make_shared<RecordingTarget>();
  rec->openError = base::Error::New("not now");
  auto errors = std::make_shared<MemoryWriter>();
  auto l = QuietLogger({});
  Configure(*l, [&](CoreSettings& s) { s.ErrorWriter = errors; });
  l->AddTarget(rec);
  EXPECT_EQ(errors->String(), "Failed to open target: not now\n");
  // From here the target would open without error. That opens stays at 1 therefore shows that the
  // core dropped it from its settings and did not try it again.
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
  // Reopen::Always makes Reconfigure open even a closed core, so the missing writer comes back as
  // this call's error.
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

  // The writer is restored so that the negative size is the only thing left to refuse.
  Configure(*l, [](CoreSettings& s) {
    s.ErrorWriter = Stderr();
    s.BufferSize = -1;
  });
  EXPECT_EQ(l->Open().Text(), "Logger.BufferSize must be no less than 0");
  EXPECT_FALSE(l->Core().IsOpen());

  // BufferSize is still -1 from the step above; synchronous mode alone lets this Open succeed.
  Configure(*l, [](CoreSettings& s) { s.syncMode = true; });  // the size is not looked at
  EXPECT_FALSE(l->Open());
  EXPECT_TRUE(l->Core().IsOpen());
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
    // Enough lines that some may still be queued when Fatal is called in the asynchronous case;
    // the parent counts them all.
    for (int i = 0; i < 200; ++i) l->Info("line ", i);
    l->Fatal("the end");
    // Reached only when the action lets Fatal return, which also gives the child status 0.
    l->Info("after");
    l->Close();
    return 0;
  });
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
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

    // Closing first gives another status, and the fatal line appears once, without the extra
    // report.
    auto two = fatalInChild(ActionCloseAndExit, sync);
    EXPECT_EQ(two.status, 255);
    EXPECT_EQ(countOf(two.output, "|Info|t|line "), 200);
    EXPECT_EQ(countOf(two.output, "|Fatal|t|the end"), 1);

    // With no action set Fatal is an ordinary line and the child logs on.
    auto none = fatalInChild(0, sync);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(countOf(none.output, "after"), 1);
  }
}

}  // namespace
}  // namespace startup::log
