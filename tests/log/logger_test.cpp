/*
 * Checks the logger's public calls from the arguments to what a target receives. A call is dropped
 * or kept by its level, its values are joined into a message, the formatter makes the line, and a
 * RecordingTarget keeps the result for inspection. The later tests cover the fluent calls Async,
 * Sync and AddTarget, which reopen the core when they change something and report a failure
 * instead of returning it. Tests close the logger before reading records, so that queued entries
 * have arrived.
 */
#include "startup/log/logger.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <stdexcept>

#include "startup/log/emojis.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/subprocess.hpp"

namespace startup::log {
namespace {

using testing::Configure;
using testing::QuietLogger;
using testing::RecordingTarget;

// Only a missing category falls back to "app"; an empty one is kept as given, and texts after the
// first do not affect it.
TEST(Logger, CategoryIsTheFirstTextEvenEmpty) {
  EXPECT_EQ(NewLogger()->Category, "app");
  EXPECT_EQ(New()->Category, "app");
  EXPECT_EQ(NewLogger({"a", "b"})->Category, "a");
  EXPECT_EQ(New("startup")->Category, "startup");
  EXPECT_EQ(NewLogger({""})->Category, "");
}

// A value whose text cannot be made.
struct Failing {
  std::string String() const { throw std::runtime_error("no text"); }
};

// A log call never throws: a value whose String() throws is logged with
// the exception's text in its place.
TEST(Logger, JoinsValuesByTheCoresRule) {
  // Without AddSpace a space goes between two neighbours only when neither is a string: 1 and 2
  // give "1 2", but "a" and "b" give "ab". With AddSpace it goes between all neighbours, even
  // after a text that ends in a space, hence the two spaces in "exit code:  3". Nothing is added
  // at the ends, so a lone "line\n" stays as it is.
  const base::Error err = base::Error::New("no such file");
  struct Case {
    bool addSpace;
    std::function<void(Logger&)> call;
    const char* want;
  } cases[] = {
      {false, [](Logger& l) { l.Info("exit code: ", 3); }, "exit code: 3"},
      {true, [](Logger& l) { l.Info("exit code: ", 3); }, "exit code:  3"},
      {false, [](Logger& l) { l.Debug("a", "b"); }, "ab"},
      {false, [](Logger& l) { l.Debug(1, 2); }, "1 2"},
      {true, [](Logger& l) { l.Debug("a", "b"); }, "a b"},
      {false, [&](Logger& l) { l.Error("ps.FindProcess: ", err); }, "ps.FindProcess: no such file"},
      {false, [](Logger& l) { l.Info("line\n"); }, "line\n"},
      {true, [](Logger& l) { l.Info("line\n"); }, "line\n"},
      {false, [](Logger& l) { l.Info(); }, ""},
      {false, [](Logger& l) { l.Info("value: ", Failing{}, "!"); }, "value: no text!"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<RecordingTarget>();
    auto l = QuietLogger({rec});
    Configure(*l, [&](CoreSettings& s) { s.AddSpace = c.addSpace; });
    c.call(*l);
    // Delivery is asynchronous here; closing waits for the entry to reach the target.
    l->Close();
    ASSERT_EQ(rec->Records().size(), 1u);
    EXPECT_EQ(rec->Records()[0].message, c.want);
  }
}

TEST(Logger, FormattedLineLayout) {
  // The formatter prints local time, so the zone is fixed to make the expected text hold on any
  // machine. tzset makes the C library read the variable again, both here and after it is removed
  // at the end.
  setenv("TZ", "UTC", 1);
  tzset();
  auto l = NewLogger({"startup"});
  Entry e;
  e.Level = LevelInfo;
  e.Category = "startup";
  e.Message = "exit code: 3";
  e.Time = base::Clock::from_time_t(1706688309);  // 2024-01-31 08:05:09 UTC
  const std::string pid = std::to_string(l->Pid());
  EXPECT_EQ(NormalFormatter(*l, e), pid + "|2024-01-31 08:05:09|Info|startup|exit code: 3");

  // Level 9 has no name and prints as Unknown. The call stack is appended as it is: its own
  // leading newline puts it on a new line.
  e.Level = Level(9);
  e.CallStack = "\n/src/a.cpp:10";
  EXPECT_EQ(NormalFormatter(*l, e), pid + "|2024-01-31 08:05:09|Unknown|startup|exit code: 3\n/src/a.cpp:10");

  l->Emoji = true;
  e.Level = LevelDebug;
  // The Debug emoji is four bytes in UTF-8, and the process id follows it with no separator, so
  // the prefix compared is 4 bytes plus the length of the id.
  EXPECT_EQ(NormalFormatter(*l, e).substr(0, 4 + pid.size()), std::string(GetLevelEmoji(LevelDebug)) + pid);
  unsetenv("TZ");
  tzset();
}

TEST(Logger, EntriesCarryTheLineMadeOnTheLoggingThread) {
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({rec}, "startup");
  // Taken before the call to supply the date expected in the line.
  const auto before = base::Clock::now();
  l->Error("wait: ", 7);
  l->Close();
  const auto records = rec->Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.level, LevelError);
  EXPECT_EQ(r.category, "startup");
  EXPECT_TRUE(r.callStack.empty());
  const std::string prefix = std::to_string(l->Pid()) + "|";
  ASSERT_EQ(r.line.substr(0, prefix.size()), prefix);
  // The time takes 19 characters, as in "2024-01-31 08:05:09"; skipping them leaves the part that
  // does not depend on the clock.
  EXPECT_EQ(r.line.substr(prefix.size() + 19), "|Error|startup|wait: 7");
  EXPECT_EQ(r.line.substr(prefix.size(), 10), base::FormatTime(before, "2006-01-02"));
  EXPECT_EQ(r.line.find('\n'), std::string::npos);
}

// Fatal has its own tests: it ends the process.
TEST(Logger, EachShortcutLogsAtItsLevel) {
  // The lambdas capture nothing, so they convert to plain function pointers. Records are compared
  // by index, which also checks that entries arrive in the order they were logged.
  const std::pair<Level, void (*)(Logger&)> shortcuts[] = {
      {LevelError, [](Logger& l) { l.Error("m"); }},       {LevelWarn, [](Logger& l) { l.Warn("m"); }},
      {LevelOkay, [](Logger& l) { l.Okay("m"); }},         {LevelInfo, [](Logger& l) { l.Info("m"); }},
      {LevelProgress, [](Logger& l) { l.Progress("m"); }}, {LevelDebug, [](Logger& l) { l.Debug("m"); }},
  };
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({rec});
  for (const auto& [level, log] : shortcuts) log(*l);
  l->Close();
  const auto records = rec->Records();
  ASSERT_EQ(records.size(), std::size(shortcuts));
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].level, shortcuts[i].first) << i;
}

TEST(Logger, DropsCallsAboveMaxLevelOrWhileClosed) {
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({rec});
  Configure(*l, [](CoreSettings& s) { s.MaxLevel = LevelInfo; });
  l->Debug("dropped");
  // Level 5 is one above Info's 4, the nearest number that must be dropped.
  l->Log(Level(5), "dropped too");
  l->Log(Level(-1), "kept");
  l->Info("kept");
  EXPECT_TRUE(l->IsEnabled(LevelInfo));
  EXPECT_FALSE(l->IsEnabled(LevelDebug));
  l->Close();
  // A closed core enables no level, not even one within MaxLevel, and so Fatal below returns and
  // the test process lives on.
  EXPECT_FALSE(l->IsEnabled(LevelInfo));
  l->Fatal("a closed core lets Fatal return");
  ASSERT_EQ(rec->Records().size(), 2u);
  EXPECT_EQ(rec->Records()[1].message, "kept");
}

// The target's open count shows whether the core was reopened: it stays at 1 while the mode is
// already asynchronous, goes to 2 at the first Sync, and stays there at the second.
TEST(Logger, AsyncChangesNothingWhenTheModeIsAlreadyThere) {
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({rec});
  ASSERT_EQ(rec->opens, 1);
  l->Async(true).Async();
  EXPECT_EQ(rec->opens, 1);
  l->Sync().Sync();
  EXPECT_EQ(rec->opens, 2);
  EXPECT_TRUE(l->Core().Settings().syncMode);
  l->Close();
  l->Async();  // a closed core stays closed and takes the mode at its next Open
  EXPECT_FALSE(l->Core().IsOpen());
  EXPECT_FALSE(l->Core().Settings().syncMode);
}

// The failing target is reported and leaves the settings, while the core stays open with the good
// one, so one target remains and it still gets the line.
TEST(Logger, AddTargetReportsATargetThatFailsAndKeepsTheOthers) {
  auto good = std::make_shared<RecordingTarget>();
  auto bad = std::make_shared<RecordingTarget>();
  bad->openError = base::Error::New("boom");
  auto errors = std::make_shared<MemoryWriter>();
  auto l = QuietLogger({good});
  Configure(*l, [&](CoreSettings& s) { s.ErrorWriter = errors; });
  l->AddTarget(bad);
  EXPECT_EQ(errors->String(), "Failed to open target: boom\n");
  EXPECT_TRUE(l->Core().IsOpen());
  l->Info("still logged");
  l->Close();
  EXPECT_EQ(good->Records().size(), 1u);
  EXPECT_TRUE(bad->Records().empty());
  EXPECT_EQ(l->Core().Settings().Targets.size(), 1u);
}

// What the opening of a fluent call gives is reported, not dropped: on the
// error writer, or on standard error when there is none to report to.
TEST(Logger, FluentCallsReportAFailedOpening) {
  auto errors = std::make_shared<MemoryWriter>();
  auto l = QuietLogger({});
  Configure(*l, [&](CoreSettings& s) {
    s.ErrorWriter = errors;
    s.BufferSize = -1;  // no matter while synchronous
    s.syncMode = true;
  });
  ASSERT_TRUE(l->Core().IsOpen());
  // Turning asynchronous makes the size of -1 matter, so the opening fails. The new mode stays in
  // the settings, so AddTarget below meets the same error, which is why the text is expected
  // twice.
  l->Async();
  l->AddTarget(std::make_shared<RecordingTarget>());
  EXPECT_EQ(errors->String(), "Logger.BufferSize must be no less than 0\nLogger.BufferSize must be no less than 0\n");

  // Run in a child so that what goes to standard error can be read back as its output.
  const testing::ChildResult r = testing::RunInChild([] {
    auto quiet = QuietLogger({});
    Configure(*quiet, [](CoreSettings& s) { s.ErrorWriter = nullptr; });
    quiet->AddTarget(std::make_shared<RecordingTarget>());
    return 0;
  });
  EXPECT_EQ(r.output, "Logger.ErrorWriter must be set\n");
}

// Unlike Async, which leaves a closed core closed, adding a target opens it.
TEST(Logger, AddTargetOpensAClosedCore) {
  auto rec = std::make_shared<RecordingTarget>();
  auto l = QuietLogger({});
  l->Close();
  l->AddTarget(rec);
  EXPECT_TRUE(l->Core().IsOpen());
}

}  // namespace
}  // namespace startup::log
