#include "startup/log/callstack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"

namespace startup::log {
namespace {

using testing::Configure;
using testing::QuietLogger;
using testing::RecordingTarget;

std::vector<std::string> frames(const std::string& stack) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < stack.size()) {
    std::size_t next = stack.find('\n', i + 1);
    if (next == std::string::npos) next = stack.size();
    out.push_back(stack.substr(i + 1, next - i - 1));
    i = next;
  }
  return out;
}

std::string here(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

struct Fixture {
  std::shared_ptr<RecordingTarget> rec = std::make_shared<RecordingTarget>();
  std::unique_ptr<Logger> logger = QuietLogger({rec});
  Fixture() {
    Configure(*logger, [](CoreSettings& s) { s.fatalAction = 0; });  // let Fatal return
  }
  void setLevel(Level level, CallStack settings) {
    Configure(*logger, [&](CoreSettings& s) { s.CallStack[level] = std::make_shared<CallStack>(settings); });
  }
  std::string stackOfOnly() {
    logger->Close();
    EXPECT_EQ(rec->Records().size(), 1u);
    return rec->Records().empty() ? "" : rec->Records()[0].callStack;
  }
};

TEST(CallStack, FatalListsTheCallerFirstAndNothingOfTheLoggingPackage) {
  Fixture f;
  f.logger->Fatal("boom");
  const int line = __LINE__ - 1;
  const std::string stack = f.stackOfOnly();
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.front(), '\n');
  EXPECT_NE(stack.back(), '\n');
  auto list = frames(stack);
  EXPECT_GE(list.size(), 1u);
  EXPECT_LE(list.size(), 5u);
  EXPECT_EQ(list[0], here(line));
  for (const auto& frame : list) EXPECT_EQ(frame.find(PackagePath()), std::string::npos) << frame;
}

TEST(CallStack, OtherLevelsCarryNoneWithoutSettings) {
  Fixture f;
  f.logger->Error("e");
  EXPECT_EQ(f.stackOfOnly(), "");
}

TEST(CallStack, PerLevelSettings) {
  struct Case {
    const char* label;
    Level level;
    CallStack settings;
    std::size_t minFrames, maxFrames;
    bool callerFirst;           // the first frame is the log call
    const char* neverIncludes;  // no frame's path contains this
  } cases[] = {
      {"Depth 0 for Error: no stack", LevelError, {0, 0, {}}, 0, 0, false, ""},
      {"Depth 0 for Fatal: still the defaults", LevelFatal, {0, 0, {}}, 1, 5, true, ""},
      {"Depth 2, Skip -4: from position 0, at most two frames", LevelInfo, {2, -4, {}}, 2, 2, true, ""},
      {"the settings' filters apply after the package's own path",
       LevelInfo,
       {3, 0, {"", "callstack_test"}},
       0,
       3,
       false,
       "callstack_test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    f.setLevel(c.level, c.settings);
    f.logger->Log(c.level, "x");
    const int line = __LINE__ - 1;
    const auto list = frames(f.stackOfOnly());
    EXPECT_GE(list.size(), c.minFrames);
    EXPECT_LE(list.size(), c.maxFrames);
    if (c.callerFirst && !list.empty()) {
      EXPECT_EQ(list[0], here(line));
    }
    for (const auto& frame : list) {
      if (*c.neverIncludes != '\0') {
        EXPECT_EQ(frame.find(c.neverIncludes), std::string::npos) << frame;
      }
    }
  }
}

TEST(CallStack, MatchFilters) {
  EXPECT_FALSE(matchFilters("/src/a.cpp", {}));
  EXPECT_FALSE(matchFilters("/src/a.cpp", {""}));
  EXPECT_TRUE(matchFilters("/src/a.cpp", {"x", "src/"}));
  EXPECT_FALSE(matchFilters("/src/a.cpp", {"b.cpp"}));
}

TEST(CallStack, SourcePathRepairsADirectoryJoinedToAnAbsoluteName) {
  struct {
    const char* reported;
    const char* want;
  } cases[] = {
      {"/src/log/logger.cpp", "/src/log/logger.cpp"},
      {"/tmp/build//src/log/logger.cpp", "/src/log/logger.cpp"},  // a build directory outside the tree
      {"///src/a.cpp", "/src/a.cpp"},                             // compiled in /
      {"src/a.cpp", "src/a.cpp"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sourcePath(c.reported), c.want) << c.reported;
}

TEST(CallStack, GetCallStackWithNoFramesWanted) { EXPECT_EQ(GetCallStack(0, 0, {}), ""); }

}  // namespace
}  // namespace startup::log
