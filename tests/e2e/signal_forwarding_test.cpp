// Interrupt and terminate sent to the supervisor (to its pid alone, not to
// its process group): the child gets the same signal once, from the
// supervisor, and the supervisor ends with 0 without waiting for it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"

namespace startup::e2e {
namespace {

using std::chrono::milliseconds;

// Time for a second delivery to show, were there one, and for a child
// started by mistake to record itself.
constexpr milliseconds kSettle{300};

enum class Child { KeepsRunning, Exits3, ExitsWithRestartCode };

struct ForwardCase {
  const char* name;
  int signo;
  const char* trapped;  // as the fake main program records it
  const char* logged;   // as the supervisor names it
  Child child;
  bool ignoredAtStart;  // the supervisor inherits both signals ignored
};
void PrintTo(const ForwardCase& c, std::ostream* out) { *out << c.name; }

class ForwardTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardTest, ReachesTheChildOnceAndEndsTheSupervisorWithZero) {
  const ForwardCase& c = GetParam();
  const int restart = RestartCode();
  Sandbox box;
  switch (c.child) {
    case Child::KeepsRunning: box.WriteFakeMain({Action::AwaitSignalAndKeepRunning()}); break;
    case Child::Exits3: box.WriteFakeMain({Action::AwaitSignal(3)}); break;
    case Child::ExitsWithRestartCode: box.WriteFakeMain({Action::AwaitSignal(restart)}); break;
  }
  SpawnOptions options = box.SupervisorOptions();
  if (c.ignoredAtStart) options.ignoredSignals = {SIGINT, SIGTERM};
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();

  ASSERT_EQ(kill(supervisor.Pid(), c.signo), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));

  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return !box.SignalsOf(1).empty(); })) << "the child got no signal";
  SleepFor(kSettle);
  EXPECT_EQ(box.SignalsOf(1), std::vector<std::string>{c.trapped});
  EXPECT_EQ(box.Runs(), 1) << "no child is started once a signal has been forwarded";
  if (c.child == Child::KeepsRunning) {
    EXPECT_TRUE(IsRunning(box.Record(1).pid)) << "the child, which outlives the signal, is gone";
  }
  const std::vector<std::string> lines = box.StdoutLines();
  EXPECT_EQ(CountLogLines(lines, "Debug", std::string("received signal: ") + c.logged), 1) << box.Stdout();
  EXPECT_FALSE(HasLogLineStartingWith(lines, "exit code: ")) << box.Stdout();
}

const ForwardCase kForwardCases[] = {
    {"TermChildKeepsRunning", SIGTERM, "TERM", "terminated", Child::KeepsRunning, false},
    {"IntChildKeepsRunning", SIGINT, "INT", "interrupt", Child::KeepsRunning, false},
    {"TermChildExits3", SIGTERM, "TERM", "terminated", Child::Exits3, false},
    {"IntChildExits3", SIGINT, "INT", "interrupt", Child::Exits3, false},
    {"TermChildAsksForRestart", SIGTERM, "TERM", "terminated", Child::ExitsWithRestartCode, false},
    {"IntChildAsksForRestart", SIGINT, "INT", "interrupt", Child::ExitsWithRestartCode, false},
    {"TermIgnoredAtStart", SIGTERM, "TERM", "terminated", Child::Exits3, true},
    {"IntIgnoredAtStart", SIGINT, "INT", "interrupt", Child::KeepsRunning, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, ForwardTest, ::testing::ValuesIn(kForwardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Forward, DuringTheRestartPauseEndsWithoutStartingAnotherChild) {
  const int restart = RestartCode();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(restart), Action::AwaitSignal(0)});
  E2E_START(supervisor, box.SupervisorOptions());
  ASSERT_TRUE(box.WaitForEnd(1)) << box.Stdout() << box.Stderr();

  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  SleepFor(milliseconds(700));  // longer than the pause
  // The signal almost always arrives within the pause. Should a slow machine
  // deliver it after the second start, that child must have been sent it
  // (and ends on it); a child left running would be an orphan nobody stops.
  if (box.Runs() == 2) {
    EXPECT_FALSE(IsRunning(box.Record(2).pid)) << "a child started after the signal was left running";
  } else {
    EXPECT_EQ(box.Runs(), 1);
  }
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Debug", "received signal: terminated"), 1) << box.Stdout();
}

// A signal mask is inherited across exec: a supervisor started with
// interrupt and terminate blocked must unblock them, or they would stay
// pending, never be forwarded, and the supervisor would go on until the
// child ends by itself.
TEST(Forward, WorksWhenTheSupervisorStartsWithTheSignalsBlocked) {
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignal(3)});
  SpawnOptions options = box.SupervisorOptions();
  options.blockedSignals = {SIGINT, SIGTERM};
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();

  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return !box.SignalsOf(1).empty(); })) << "the child got no signal";
  SleepFor(kSettle);
  EXPECT_EQ(box.SignalsOf(1), std::vector<std::string>{"TERM"});
}

// A signal that comes before the first child has started reaches no child,
// and none starts: the supervisor logs it and ends with 0. The signal is
// made pending before the supervisor even runs (blocked, so that it waits
// for the supervisor to look), which puts it in that window every time.
TEST(Forward, BeforeTheFirstChildStartsNoChild) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    Sandbox box;
    box.WriteFakeMain({Action::AwaitSignal(3)});
    SpawnOptions options = box.SupervisorOptions();
    options.pendingSignals = {signo};
    E2E_START(supervisor, options);
    E2E_ASSERT_ENDS(end, supervisor, kPromptly);
    EXPECT_EQ(*end, ProcessEnd::Exited(0));
    SleepFor(kSettle);
    EXPECT_EQ(box.Runs(), 0) << "a child was started after the signal";
    const std::string name = signo == SIGTERM ? "terminated" : "interrupt";
    EXPECT_EQ(CountLogLines(box.StdoutLines(), "Debug", "received signal: " + name), 1) << box.Stdout();
    EXPECT_EQ(box.Stderr(), "");
  }
}

// The processes, other than zombies, whose command line contains text.
std::vector<pid_t> RunningWith(const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid > 0 && CommandLineContains(pid, text) && IsRunning(pid)) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// A terminate signal at any moment of the supervisor's start: before the
// handler is installed it ends the supervisor by its default action, and
// no child runs yet; from then on it is forwarded, to the first child when
// one starts, and the supervisor ends with 0. No child is ever left behind.
TEST(Forward, AtAnyMomentOfTheStartLeavesNoChildRunning) {
  for (int delayMs : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 21, 34}) {
    SCOPED_TRACE("signal after " + std::to_string(delayMs) + " ms");
    Sandbox box;
    box.WriteFakeMain({Action::AwaitSignal(3)});
    E2E_START(supervisor, box.SupervisorOptions());
    SleepFor(milliseconds(delayMs));
    ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
    E2E_ASSERT_ENDS(end, supervisor, kPromptly);
    if (*end == ProcessEnd::Exited(0)) {
      EXPECT_EQ(CountLogLines(box.StdoutLines(), "Debug", "received signal: terminated"), 1) << box.Stdout();
    } else {
      EXPECT_EQ(*end, ProcessEnd::Signaled(SIGTERM));
    }
    EXPECT_TRUE(WaitUntil(kPromptly, [&] { return RunningWith(box.MainProgram()).empty(); }))
        << "a child was left running: " << RunningWith(box.MainProgram()).size();
    EXPECT_LE(box.Runs(), 1);
  }
}

}  // namespace
}  // namespace startup::e2e
