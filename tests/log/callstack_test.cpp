#include "startup/log/callstack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/log/internal/stack_walk.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"

// STARTUP_CALL_STACK_LINES tells which walk the library was built with: 1
// for libbacktrace's, whose frames are "<file>:<line>", 0 for the
// unwinder's, whose frames are function names followed by a closing line.
#ifndef STARTUP_CALL_STACK_LINES
#error "the build tells this test whether call stacks carry file and line"
#endif

// The log calls and stack walks that these tests look at are made by the
// functions of this namespace, which lies outside the logging package (a
// build without line tables tells the package's frames by their namespace).
namespace callstack_test {

using startup::log::CallStack;
using startup::log::CoreSettings;
using startup::log::GetCallStack;
using startup::log::Level;
using startup::log::LibraryFrames;
using startup::log::Logger;
using startup::log::internal::PackagePath;
using startup::testing::Configure;
using startup::testing::QuietLogger;
using startup::testing::RecordingTarget;

constexpr const char* kNoFileAndLine = "(file and line are not available in this build)";

// A function that keeps a frame of its own, under its own name: never
// inlined, nor cloned (g++ -O3 would make a copy for the constant
// arguments of its calls, named "... [clone .constprop.0]").
#if defined(__clang__)
#define OWN_FRAME [[gnu::noinline]]
#else
#define OWN_FRAME [[gnu::noipa]]
#endif

// Keeps the caller's frame on the stack during the call before it: with
// code after it, the call cannot become a jump (a tail call).
inline void keepFrame() { asm volatile("" ::: "memory"); }

// The lines of the calls below, for a build with line tables.
int fatalLine = 0, logLine = 0, innerLine = 0, middleLine = 0, outerLine = 0;

OWN_FRAME void fatalHere(Logger& logger) {
  fatalLine = __LINE__ + 1;
  logger.Fatal("boom");
  keepFrame();
}

OWN_FRAME void logHere(Logger& logger, Level level) {
  logLine = __LINE__ + 1;
  logger.Log(level, "x");
  keepFrame();
}

// The arguments of GetCallStack and its text; outer calls middle, which
// calls inner, which walks.
struct Walk {
  int skip;
  int frames;
  std::vector<std::string> filters;
  LibraryFrames library = LibraryFrames::Shown;
  std::string stack = {};
};

OWN_FRAME void inner(Walk& w) {
  innerLine = __LINE__ + 1;
  w.stack = GetCallStack(w.skip, w.frames, w.filters, w.library);
  keepFrame();
}

OWN_FRAME void middle(Walk& w) {
  middleLine = __LINE__ + 1;
  inner(w);
  keepFrame();
}

OWN_FRAME void outer(Walk& w) {
  outerLine = __LINE__ + 1;
  middle(w);
  keepFrame();
}

// A call's frame as the stack shows it: its file and line, or the name of
// the function that makes it.
std::string frameOf(int line, const char* function) {
  if (!STARTUP_CALL_STACK_LINES) return function;
  std::string frame = __FILE__;
  frame += ':';
  frame += std::to_string(line);
  return frame;
}
std::string fatalFrame() { return frameOf(fatalLine, "callstack_test::fatalHere(startup::log::Logger&)"); }
std::string logFrame() {
  return frameOf(logLine, "callstack_test::logHere(startup::log::Logger&, startup::log::Level)");
}
std::string innerFrame() { return frameOf(innerLine, "callstack_test::inner(callstack_test::Walk&)"); }
std::string middleFrame() { return frameOf(middleLine, "callstack_test::middle(callstack_test::Walk&)"); }
std::string outerFrame() { return frameOf(outerLine, "callstack_test::outer(callstack_test::Walk&)"); }

// The frames of a call-stack text, innermost first. The closing line of a
// build without line tables is checked and left out.
std::vector<std::string> frames(const std::string& stack) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < stack.size()) {
    std::size_t next = stack.find('\n', i + 1);
    if (next == std::string::npos) next = stack.size();
    out.push_back(stack.substr(i + 1, next - i - 1));
    i = next;
  }
  if (!STARTUP_CALL_STACK_LINES && !out.empty()) {
    EXPECT_EQ(out.back(), kNoFileAndLine) << stack;
    out.pop_back();
  }
  return out;
}

// The text of a call stack with these frames.
std::string stackOf(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& f : list) text += "\n" + f;
  if (!STARTUP_CALL_STACK_LINES && !list.empty()) text += std::string("\n") + kNoFileAndLine;
  return text;
}

// Whether a frame is one of the logging package's: by its path, or by its
// function's name (which names the package's types in the parameters of
// the functions here, so only the package's own functions count).
bool ofPackage(const std::string& frame) {
  if (STARTUP_CALL_STACK_LINES) return frame.find(PackagePath()) != std::string::npos;
  return frame.starts_with("startup::log::") || frame.find(" startup::log::Logger::") != std::string::npos;
}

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

namespace {

TEST(CallStack, FatalListsTheCallerFirstAndNothingOfTheLoggingPackage) {
  Fixture f;
  fatalHere(*f.logger);
  const std::string stack = f.stackOfOnly();
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.front(), '\n');
  EXPECT_NE(stack.back(), '\n');
  auto list = frames(stack);
  ASSERT_GE(list.size(), 1u);
  EXPECT_LE(list.size(), 5u);
  EXPECT_EQ(list[0], fatalFrame());
  for (const auto& frame : list) EXPECT_FALSE(ofPackage(frame)) << frame;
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
    const char* neverIncludes;  // no frame contains this
  } cases[] = {
      {"Depth 0 for Error: no stack", startup::log::LevelError, {0, 0, {}}, 0, 0, false, ""},
      {"Depth 0 for Fatal: still the defaults", startup::log::LevelFatal, {0, 0, {}}, 1, 5, true, ""},
      {"Depth 2, Skip -4: from position 0, at most two frames", startup::log::LevelInfo, {2, -4, {}}, 2, 2, true, ""},
      {"the settings' filters apply after the package's own path",
       startup::log::LevelInfo,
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
    logHere(*f.logger, c.level);
    const auto list = frames(f.stackOfOnly());
    EXPECT_GE(list.size(), c.minFrames);
    EXPECT_LE(list.size(), c.maxFrames);
    if (c.callerFirst && !list.empty()) {
      EXPECT_EQ(list[0], logFrame());
    }
    for (const auto& frame : list) {
      EXPECT_FALSE(ofPackage(frame)) << frame;
      if (*c.neverIncludes != '\0') {
        EXPECT_EQ(frame.find(c.neverIncludes), std::string::npos) << frame;
      }
    }
  }
}

// GetCallStack itself is position 0; skip passes over positions, frames
// bounds what is written, and frames that a filter passes over do not count.
TEST(CallStack, WalkOfAKnownChain) {
  enum Frame { Inner, Middle, Outer };
  struct Case {
    const char* label;
    Walk walk;
    std::vector<Frame> want;
  } cases[] = {
    {"from its caller, three frames", {1, 3, {}}, {Inner, Middle, Outer}},
    {"from its caller, two frames", {1, 2, {}}, {Inner, Middle}},
    {"from two up", {2, 2, {}}, {Middle, Outer}},
    {"its own frame left out with the library's", {0, 3, {}, LibraryFrames::LeftOut}, {Inner, Middle, Outer}},
    {"beyond the outermost frame", {1000, 3, {}}, {}},
    {"no frames wanted", {1, 0, {}}, {}},
#if STARTUP_CALL_STACK_LINES
    {"a filter on a path", {0, 3, {std::string(PackagePath())}}, {Inner, Middle, Outer}},
#else
    {"a filter on a function's name", {1, 2, {"callstack_test::middle("}}, {Inner, Outer}},
#endif
  };
  for (auto& c : cases) {
    outer(c.walk);
    std::vector<std::string> want;
    for (Frame f : c.want) want.push_back(f == Inner ? innerFrame() : f == Middle ? middleFrame() : outerFrame());
    EXPECT_EQ(c.walk.stack, stackOf(want)) << c.label;
  }
}

// With no filter every frame is written, the package's own too. Without
// line tables a filter is still text: the library's path matches no
// function's name, so it leaves the library's own frame in.
TEST(CallStack, PositionZeroIsGetCallStackItself) {
  std::vector<std::vector<std::string>> filterSets = {{}};
  if (!STARTUP_CALL_STACK_LINES) filterSets.push_back({std::string(PackagePath())});
  for (const auto& filters : filterSets) {
    Walk w{0, 2, filters};
    inner(w);
    const auto list = frames(w.stack);
    ASSERT_EQ(list.size(), 2u);
    if (STARTUP_CALL_STACK_LINES) {
      EXPECT_TRUE(ofPackage(list[0])) << list[0];
    } else {
      EXPECT_TRUE(list[0].starts_with("startup::log::GetCallStack(")) << list[0];
    }
    EXPECT_EQ(list[1], innerFrame());
  }
}

TEST(CallStack, MatchFilters) {
  using startup::log::internal::matchFilters;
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
      {"./src/a.cpp", "src/a.cpp"},  // a relative name joined to the compile directory "."
      {"../src/a.cpp", "../src/a.cpp"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(startup::log::internal::sourcePath(c.reported), c.want) << c.reported;
}

TEST(CallStack, GetCallStackWithNoFramesWanted) { EXPECT_EQ(GetCallStack(0, 0, {}), ""); }

}  // namespace
}  // namespace callstack_test
