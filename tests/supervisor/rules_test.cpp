/*
 * Checks, by tables of inputs and expected results, how the supervisor reads restart codes, tells
 * a single run from a supervised one, names its pid file and chooses what follows a child's end.
 * The rules meet in decide, which takes the mode and the list of codes. Both are given by hand
 * here, and statuses are built directly, so no child is started.
 */
#include "startup/supervisor/rules.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace startup {
namespace {

// Each entry that is not a positive decimal number is dropped by itself, and 124 stands in only
// when none is left. In "3, 4" the space costs the second entry; a number too large to hold goes
// too. Order and duplicates stay: "+7,007" gives 7 twice.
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
  // An exit status keeps eight bits, so a child exiting with 300 shows 44; the listed 300 is
  // compared unreduced and does not match.
  EXPECT_FALSE(isExitCode(300 - 256, {300}));
}

// The first argument decides, case included; after "service" the second does, and an empty one
// there still counts as a command other than "run".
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
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(isSingleRun(c.args), c.singleRun) << shown;
  }
}

// The name is cut at its first dot, so "a..b.c" leaves "a". Then each run of bytes other than
// ASCII letters, digits and underscores becomes one underscore.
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

// A single run outranks everything, then a failed wait: status 124 with waitFails gives
// RestartAtOnce, not Restart. A crash's code is 128 plus the signal, so SIGSEGV (11) gives 139.
TEST(Rules, DecisionAfterAChildEnded) {
  using K = Decision::Kind;
  const std::vector<int> codes = {124, 3};
  const base::Error waitFailed = base::Error::New("wait: no child processes");
  struct {
    const char* label;
    ExitStatus status;
    bool waitFails;
    bool singleRun;
    Decision want;
  } cases[] = {
      {"exit 0", ExitStatus::Exited(0), false, false, Decision::Exit(0)},
      {"exit 7", ExitStatus::Exited(7), false, false, Decision::Exit(7)},
      {"exit 255", ExitStatus::Exited(255), false, false, Decision::Exit(255)},
      {"a restart code", ExitStatus::Exited(124), false, false, {K::Restart}},
      {"another restart code", ExitStatus::Exited(3), false, false, {K::Restart}},
      {"ended by terminate", ExitStatus::Signaled(SIGTERM), false, false, {K::EndQuietly}},
      {"ended by interrupt", ExitStatus::Signaled(SIGINT), false, false, {K::EndQuietly}},
      {"killed", ExitStatus::Signaled(SIGKILL), false, false, Decision::Crashed(SIGKILL)},
      {"a segmentation fault", ExitStatus::Signaled(SIGSEGV), false, false, {K::Crashed, 139, SIGSEGV}},
      {"aborted", ExitStatus::Signaled(SIGABRT), false, false, {K::Crashed, 134, SIGABRT}},
      {"a bus error", ExitStatus::Signaled(SIGBUS), false, false, Decision::Crashed(SIGBUS)},
      {"hung up", ExitStatus::Signaled(SIGHUP), false, false, Decision::Crashed(SIGHUP)},
      {"the wait failed", ExitStatus::Exited(124), true, false, {K::RestartAtOnce}},
      {"single run, exit 7", ExitStatus::Exited(7), false, true, {K::EndQuietly}},
      {"single run, a restart code", ExitStatus::Exited(124), false, true, {K::EndQuietly}},
      {"single run, the wait failed", ExitStatus{}, true, true, {K::EndQuietly}},
      {"single run, terminate", ExitStatus::Signaled(SIGTERM), false, true, {K::EndQuietly}},
      {"single run, a crash", ExitStatus::Signaled(SIGSEGV), false, true, {K::EndQuietly}},
  };
  for (const auto& c : cases) {
    const Decision got = decide(c.status, c.waitFails ? waitFailed : base::Error(), c.singleRun, codes);
    EXPECT_EQ(got, c.want) << c.label << ": kind " << static_cast<int>(got.kind) << ", code " << got.code;
  }
}

}  // namespace
}  // namespace startup
