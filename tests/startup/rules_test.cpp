/*
 * Checks, mostly through tables of input and expected result, how restart codes are parsed and
 * matched, which command lines mean a single run, and how the pid file is named.
 */
#include "startup/rules.hpp"

#include <gtest/gtest.h>

namespace startup {
namespace {

// Items that are not positive decimal integers fitting an int are dropped, even " 4" for its
// space; duplicates stay, and 124 stands in when nothing is left.
TEST(Rules, RestartCodes) {
  struct {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"124", {124}},
      {"", {124}},
      {"0,-1,abc", {124}},
      {"3, 4", {3}},
      {"3,4", {3, 4}},
      {"300", {300}},
      {",,5,", {5}},
      {"+7,007,0x10,1e2", {7, 7}},
      {"99999999999999999999,2", {2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRestartCodes(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(Rules, IsExitCode) {
  const std::vector<int> codes = {3, 124};
  EXPECT_TRUE(isExitCode(124, codes));
  EXPECT_TRUE(isExitCode(3, codes));
  EXPECT_FALSE(isExitCode(0, codes));
  // Codes are compared unreduced: a listed 300 does not match 44, its low eight bits.
  EXPECT_FALSE(isExitCode(300 - 256, {300}));
}

// No arguments, a leading "-", or "service" alone or before "run" is not a single run; case
// matters.
TEST(Rules, ModeFromTheCommandLine) {
  struct {
    std::vector<std::string> args;
    bool singleRun;
  } cases[] = {
      {{}, false},
      {{"-c", "app.yaml"}, false},
      {{"service"}, false},
      {{"service", "run"}, false},
      {{"service", "run", "--debug"}, false},
      {{"service", "install"}, true},
      {{"service", "stop"}, true},
      {{"service", ""}, true},
      {{"version"}, true},
      {{""}, true},
      {{"-"}, false},
      {{"Service"}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep an empty argument visible, as "[]".
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(isSingleRun(c.args), c.singleRun) << shown;
  }
}

// The name ends at its first dot; each run of other bytes becomes one "_", so "!-" gives one,
// while existing underscores stay.
TEST(Rules, PidFileName) {
  struct {
    const char* mainExe;
    const char* want;
  } cases[] = {
      {"Corvane", "Corvane_forked.pid"},
      {"web-ui.exe", "web_ui_forked.pid"},
      {"a..b.c", "a_forked.pid"},
      {"__x", "__x_forked.pid"},
      {"my  app!-v2", "my_app_v2_forked.pid"},
      {"caf\xC3\xA9 bar", "caf_bar_forked.pid"},
      {".hidden", "_forked.pid"},
  };
  for (const auto& c : cases) EXPECT_EQ(pidFileName(c.mainExe), c.want) << c.mainExe;
}

}  // namespace
}  // namespace startup
