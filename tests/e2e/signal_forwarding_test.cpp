// Signals sent to the supervisor (to its pid alone, not to its process
// group). Interrupt and terminate: the child gets the same signal once, from
// the supervisor, and the supervisor ends with 0 without waiting for it.
// Every other signal sent to end or poke a process: the child gets it, and
// the supervisor goes on supervising.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "startup/base/fd.hpp"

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

// --- signals that poke: forwarded, and supervision goes on -----------------------------

struct PokeCase {
  const char* name;
  int signo;
  std::string logged;  // as the supervisor names it
};
void PrintTo(const PokeCase& c, std::ostream* out) { *out << c.name; }

class PokeTest : public ::testing::TestWithParam<PokeCase> {};

// Sent to the supervisor alone, the signal reaches the child once, the
// supervisor logs it and goes on: the child's next exit with a restart code
// still starts it again. (Before, each of these ended the supervisor by its
// default action and left the child running unsupervised.)
TEST_P(PokeTest, ReachesTheChildAndSupervisionGoesOn) {
  const PokeCase& c = GetParam();
  if (UnderEmulator() && c.signo >= SIGRTMIN) {
    // qemu-user renumbers real-time signals between the host and the
    // program it runs: qemu 7.2 leaves the host's first two unhandled (one
    // sent to it ends the emulator) and delivers the host's SIGRTMIN + 2 as
    // the program's SIGRTMIN, and so on. A real-time signal sent from here
    // does not arrive as itself.
    GTEST_SKIP() << "the emulator renumbers real-time signals";
  }
  Sandbox box;
  box.WriteFakeMain({Action::Trap({c.signo}, RestartCode()), Action::AwaitSignal(3)});
  E2E_START(supervisor, box.SupervisorOptions());
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();

  ASSERT_EQ(kill(supervisor.Pid(), c.signo), 0);
  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return !box.SignalsOf(1).empty(); }))
      << "the child got no signal; the supervisor " << (supervisor.Wait(milliseconds(0)) ? "has ended" : "runs") << "\n"
      << box.Stdout();
  SleepFor(kSettle);
  EXPECT_EQ(box.SignalsOf(1), std::vector<std::string>{std::to_string(c.signo)});
  ASSERT_FALSE(supervisor.Wait(milliseconds(0))) << "the supervisor ended";

  box.AskToLeave(1);
  EXPECT_TRUE(box.WaitForReady(2)) << "the child was not started again\n" << box.Stdout() << box.Stderr();
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Debug", "received signal: " + c.logged), 1) << box.Stdout();
  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
}

// The real-time signals this C library offers a program: the first, the
// second and the last.
std::vector<PokeCase> pokeCases() {
  std::vector<PokeCase> cases = {
      {"Hangup", SIGHUP, "hangup"},
      {"Quit", SIGQUIT, "quit"},
      {"User1", SIGUSR1, "user defined signal 1"},
      {"User2", SIGUSR2, "user defined signal 2"},
      {"Alarm", SIGALRM, "alarm clock"},
      {"PowerFailure", SIGPWR, "power failure"},
      {"WindowChanged", SIGWINCH, "window changed"},
      {"Urgent", SIGURG, "urgent I/O condition"},
      {"IoPossible", SIGIO, "I/O possible"},
      {"VirtualTimer", SIGVTALRM, "virtual timer expired"},
      {"ProfilingTimer", SIGPROF, "profiling timer expired"},
      {"StackFault", SIGSTKFLT, "stack fault"},
      {"Continue", SIGCONT, "continued"},
  };
  cases.push_back({"RealTimeFirst", SIGRTMIN, "real-time signal 0"});
  cases.push_back({"RealTimeSecond", SIGRTMIN + 1, "real-time signal 1"});
  cases.push_back({"RealTimeLast", SIGRTMAX, "real-time signal " + std::to_string(SIGRTMAX - SIGRTMIN)});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, PokeTest, ::testing::ValuesIn(pokeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal that comes while no child runs (the restart pause) reaches none:
// it is logged and dropped, and the next child starts as usual.
TEST(Poke, DuringTheRestartPauseIsLoggedAndDropped) {
  Sandbox box;
  box.WriteFakeMain({Action::Exit(RestartCode()), Action::Trap({SIGHUP}, 3)});
  E2E_START(supervisor, box.SupervisorOptions());
  ASSERT_TRUE(box.WaitForEnd(1)) << box.Stdout() << box.Stderr();
  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return !IsRunning(box.Record(1).pid); }));

  ASSERT_EQ(kill(supervisor.Pid(), SIGHUP), 0);
  ASSERT_TRUE(box.WaitForReady(2)) << "the child was not started again\n" << box.Stdout() << box.Stderr();
  EXPECT_TRUE(WaitUntil(kPromptly, [&] {
    return CountLogLines(box.StdoutLines(), "Debug", "received signal: hangup") == 1;
  })) << box.Stdout();
  // The signal almost always arrives within the pause; should a slow
  // machine deliver it after the second start, that child gets it.
  SleepFor(kSettle);
  EXPECT_LE(box.SignalsOf(2).size(), 1u);
  box.AskToLeave(2);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
}

// One that came before the first child (pending as the supervisor starts)
// reaches no child either: it is logged and dropped, and the first child
// starts as usual.
TEST(Poke, BeforeTheFirstChildIsLoggedAndDropped) {
  Sandbox box;
  box.WriteFakeMain({Action::Trap({SIGUSR1}, 3)});
  SpawnOptions options = box.SupervisorOptions();
  options.pendingSignals = {SIGUSR1};
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  SleepFor(kSettle);
  EXPECT_TRUE(box.SignalsOf(1).empty()) << "the child got a signal that came before it";
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Debug", "received signal: user defined signal 1"), 1) << box.Stdout();
  box.AskToLeave(1);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
}

// Started under nohup (hangup ignored), the supervisor keeps hangup ignored,
// for itself and for its child, as nohup asks: a hangup ends neither, and
// is not forwarded.
TEST(Poke, IgnoredAtTheStartStaysIgnored) {
  Sandbox box;
  box.WriteFakeMain({Action::Trap({SIGHUP}, 3)});
  SpawnOptions options = box.SupervisorOptions();
  options.ignoredSignals = {SIGHUP};
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  // qemu-user handles the signals whose default ends a process itself, and
  // an exec resets its handler to the default: through the emulator the
  // child starts with hangup at its default, not ignored.
  const bool childInheritsIgnored = !UnderEmulator();
  ASSERT_EQ(kill(supervisor.Pid(), SIGHUP), 0);
  if (childInheritsIgnored) {
    ASSERT_EQ(kill(box.Record(1).pid, SIGHUP), 0);
  }
  SleepFor(kSettle);
  EXPECT_FALSE(supervisor.Wait(milliseconds(0))) << "the supervisor ended";
  EXPECT_TRUE(IsRunning(box.Record(1).pid)) << "the child ended";
  // A shell cannot trap a signal it was started with ignored.
  EXPECT_TRUE(box.SignalsOf(1).empty());
  EXPECT_FALSE(HasLogLineStartingWith(box.StdoutLines(), "received signal: ")) << box.Stdout();
  box.AskToLeave(1);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
}

// --- a stopped child ----------------------------------------------------------------

// A child stopped (SIGSTOP) when terminate comes still acts on it: the
// supervisor sends SIGCONT after the signal. (Before, the child stayed
// stopped for good, its terminate pending.)
TEST(Forward, TerminateReachesAStoppedChild) {
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignal(3)});
  E2E_START(supervisor, box.SupervisorOptions());
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  const pid_t child = box.Record(1).pid;
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return StateOf(child) == 'T'; })) << "the child did not stop";

  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  EXPECT_TRUE(WaitUntil(kPromptly, [&] { return !IsRunning(child); }))
      << "the child is still there, state " << StateOf(child);
  EXPECT_EQ(box.SignalsOf(1), std::vector<std::string>{"TERM"});
}

// --- without the forwarding task --------------------------------------------------------

// An id that no account names and no process runs as, so that a supervisor
// run as that user counts only its own processes against its limit; 0 when
// none is free.
uid_t unusedUser() {
  const uid_t first = 61000 + static_cast<uid_t>(getpid() % 3000);
  for (uid_t uid = first; uid < first + 100; ++uid) {
    if (getpwuid(uid) == nullptr && ProcessesOf(uid).empty()) return uid;
  }
  return 0;
}

struct NoTaskCase {
  const char* name;
  bool asPid1;
};
void PrintTo(const NoTaskCase& c, std::ostream* out) { *out << c.name; }

class WithoutTheTaskTest : public ::testing::TestWithParam<NoTaskCase> {};

// A limit on processes (RLIMIT_NPROC, which counts threads) that lets the
// supervisor start its child but not the thread of its forwarding task:
// the main flow takes the signals where it waits. The main program is
// restarted as usual, terminate reaches it, and the supervisor ends with 0
// (as PID 1 once the main program has ended); no main program is left
// running. (Before, the supervisor unblocked the signals and went on:
// terminate ended it by its default action and the main program ran on
// with no supervisor, and as PID 1 terminate was not taken at all.)
//
// The limit is not enforced for root: the supervisor runs as a user of the
// test's own. A first run without a limit counts the supervisor's threads;
// the second may have as many processes as that, the child included.
TEST_P(WithoutTheTaskTest, TheMainFlowForwardsAndTerminateLeavesNoMainProgram) {
  const NoTaskCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "running the supervisor as another user needs root";
  const uid_t user = unusedUser();
  if (user == 0) GTEST_SKIP() << "no free user id";
  // The main program outlives a supervisor that ends by terminate: this
  // process takes it in to see how it ended. (qemu's user mode does not
  // make a process a subreaper.)
  if (const base::Error err = BecomeSubreaper()) GTEST_SKIP() << err.Text();
  Sandbox box;
  std::filesystem::permissions(box.Root(), std::filesystem::perms(0755));
  // The main program starts no process of its own: it asks for a restart
  // on its first run, then becomes a sleep.
  const std::string sleeper = box.AppDir() + "/sleeper";
  std::filesystem::copy_file("/bin/sleep", sleeper);
  ASSERT_FALSE(base::WriteFile(box.MainProgram(),
                               "#!/bin/sh\nif [ ! -e first_ran ]; then : > first_ran; exit " +
                                   std::to_string(RestartCode()) + "; fi\nexec " + sleeper + " 60\n",
                               0755));
  std::filesystem::permissions(box.MainProgram(), std::filesystem::perms(0755));
  ASSERT_EQ(chown(box.AppDir().c_str(), user, user), 0);

  struct Started {
    Process process;        // the supervisor, or as PID 1 the process that waits for it
    pid_t supervisor = 0;   // as this process sees it
    pid_t mainProgram = 0;  // its second run, the sleep
  };
  auto start = [&](std::optional<rlim_t> limit, Started& s) {
    SpawnOptions options = box.SupervisorOptions();
    options.user = user;
    options.processLimit = limit;
    options.pidNamespace = c.asPid1;
    auto [process, err] = Process::Spawn(options);
    if (err) return "the supervisor did not start: " + err.Text();
    s.process = std::move(process);
    s.supervisor = s.process.Pid();
    if (c.asPid1) {
      WaitUntil(kPromptly, [&] { return !ChildrenOf(s.process.Pid()).empty(); });
      const std::map<pid_t, char> children = ChildrenOf(s.process.Pid());
      if (children.empty()) return std::string("the supervisor is not there");
      s.supervisor = children.begin()->first;
    }
    const bool sleeping = WaitUntil(kEndTimeout, [&] {
      for (const auto& [pid, state] : ChildrenOf(s.supervisor)) {
        if (state != 'Z' && CommandLineContains(pid, sleeper)) s.mainProgram = pid;
      }
      return s.mainProgram != 0;
    });
    return sleeping ? std::string() : "the main program was not run again";
  };

  Started unlimited;
  const std::string failed = start(std::nullopt, unlimited);
  if (c.asPid1 && failed.starts_with("the supervisor did not start")) GTEST_SKIP() << failed;
  ASSERT_EQ(failed, "") << box.Stdout() << box.Stderr();
  const std::size_t threads = ThreadsOf(unlimited.supervisor).size();
  ASSERT_EQ(kill(unlimited.supervisor, SIGTERM), 0);
  E2E_ASSERT_ENDS(unlimitedEnd, unlimited.process, kEndTimeout);
  ASSERT_EQ(*unlimitedEnd, ProcessEnd::Exited(0));
  if (!c.asPid1) Process::Adopt(unlimited.mainProgram, sleeper).Wait(kPromptly);  // an orphan, come back
  std::filesystem::remove(box.AppDir() + "/first_ran");
  std::filesystem::resize_file(box.Path("out/stdout"), 0);

  Started limited;
  ASSERT_EQ(start(threads, limited), "") << box.Stdout() << box.Stderr();
  Process orphan = Process::Adopt(limited.mainProgram, sleeper);
  ASSERT_EQ(ThreadsOf(limited.supervisor).size(), threads - 1) << "the forwarding task started all the same";
  EXPECT_TRUE(HasLogLineStartingWith(box.StdoutLines(), "signal forwarding task not started: ")) << box.Stdout();

  ASSERT_EQ(kill(limited.supervisor, SIGTERM), 0);
  E2E_ASSERT_ENDS(end, limited.process, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  if (!c.asPid1) {
    EXPECT_EQ(orphan.Wait(kPromptly), ProcessEnd::Signaled(SIGTERM)) << "the main program did not end by terminate";
  }
  EXPECT_TRUE(WaitUntil(kPromptly, [&] { return ProcessesOf(user).empty(); }))
      << ProcessesOf(user).size() << " processes of the supervisor's user are left";
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Debug", "received signal: terminated"), 1) << box.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Limits, WithoutTheTaskTest,
                         ::testing::Values(NoTaskCase{"Supervisor", false}, NoTaskCase{"AsPid1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace startup::e2e
