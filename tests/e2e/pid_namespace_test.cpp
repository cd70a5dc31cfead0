// The supervisor as PID 1 of a PID namespace, as a container's entry point
// runs it (`unshare --fork --pid --mount-proc ./startup`): it reaps every
// orphan the kernel hands it, and after terminate it waits for the main
// program to end before it ends itself, since its end would kill every
// process of the namespace. Needs root (a new PID namespace).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"

namespace startup::e2e {
namespace {

using std::chrono::milliseconds;

// The supervisor started as PID 1 of a new PID namespace, beside the
// process that waits for it (which ends as it ends), or the reason why it
// cannot run here.
struct InNamespace {
  Process waiter;
  pid_t supervisor = 0;  // as this process sees it
  std::string skip;      // why the test cannot run here
};

InNamespace startAsPid1(const Sandbox& box) {
  InNamespace started;
  if (geteuid() != 0) {
    started.skip = "a PID namespace needs root";
    return started;
  }
  SpawnOptions options = box.SupervisorOptions();
  options.pidNamespace = true;
  auto [waiter, err] = Process::Spawn(options);
  if (err && (err.Errno() == EPERM || err.Errno() == EINVAL || err.Errno() == ENOSYS)) {
    started.skip = "no PID namespace here: " + err.Text();
    return started;
  }
  if (err) {
    started.skip = "!" + err.Text();  // a failure, not a reason to skip
    return started;
  }
  started.waiter = std::move(waiter);
  WaitUntil(kPromptly, [&] { return !ChildrenOf(started.waiter.Pid()).empty(); });
  const std::map<pid_t, char> children = ChildrenOf(started.waiter.Pid());
  if (!children.empty()) started.supervisor = children.begin()->first;
  return started;
}

#define E2E_START_AS_PID1(started, box)                                \
  InNamespace started = startAsPid1(box);                              \
  if (started.skip.starts_with("!")) FAIL() << started.skip.substr(1); \
  if (!started.skip.empty()) GTEST_SKIP() << started.skip;             \
  ASSERT_NE(started.supervisor, 0) << "the supervisor is not there\n" << box.Stderr()

// A main program leaves workers behind (three of them, each an orphan the
// kernel hands to PID 1) and asks for a restart. Once the workers have
// ended, the supervisor's only child is the main program run again: every
// worker has been reaped, none stays a zombie. (Before, they stayed zombies
// until the supervisor ended.)
TEST(AsPid1, ReapsEveryOrphan) {
  Sandbox box;
  box.WriteFakeMain(
      {Action::Shell("(sleep 0.2 &); (sleep 0.2 &); (sleep 0.2 &)", RestartCode()), Action::AwaitSignal(0)});
  E2E_START_AS_PID1(started, box);
  ASSERT_TRUE(box.WaitForReady(2)) << box.Stdout() << box.Stderr();

  std::map<pid_t, char> children;
  EXPECT_TRUE(WaitUntil(kPromptly,
                        [&] {
                          children = ChildrenOf(started.supervisor);
                          return children.size() == 1 && children.begin()->second != 'Z';
                        }))
      << "the supervisor's children: " << [&] {
           std::string listed;
           for (const auto& [pid, state] : children) listed += std::to_string(pid) + " " + state + "; ";
           return listed;
         }();
  ASSERT_EQ(kill(started.supervisor, SIGTERM), 0);
  E2E_ASSERT_ENDS(end, started.waiter, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
}

// Terminate, then interrupt, reach a main program that takes a second to
// shut down: the supervisor forwards both and waits for it, so that it
// writes its last file, then ends with 0. (Before, the supervisor ended at
// once, and with it, as PID 1, every process of the namespace.)
TEST(AsPid1, WaitsForTheMainProgramAfterTerminate) {
  Sandbox box;
  box.WriteFakeMain({Action::ShutDownSlowly()});
  E2E_START_AS_PID1(started, box);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();

  ASSERT_EQ(kill(started.supervisor, SIGTERM), 0);
  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return !box.SignalsOf(1).empty(); })) << "the child got no signal";
  ASSERT_EQ(kill(started.supervisor, SIGINT), 0);
  EXPECT_TRUE(WaitUntil(kPromptly, [&] { return box.SignalsOf(1).size() == 2; }))
      << "the second signal did not reach the child";
  EXPECT_FALSE(started.waiter.Wait(milliseconds(0))) << "the supervisor ended before the main program";

  box.AskToLeave(1);
  E2E_ASSERT_ENDS(end, started.waiter, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  EXPECT_TRUE(std::filesystem::exists(box.RunFile(1, "clean"))) << "the main program was cut short";
  EXPECT_EQ(box.SignalsOf(1), (std::vector<std::string>{"TERM", "INT"}));
  const std::vector<std::string> lines = box.StdoutLines();
  EXPECT_EQ(CountLogLines(lines, "Debug", "received signal: terminated"), 1) << box.Stdout();
  EXPECT_EQ(CountLogLines(lines, "Debug", "received signal: interrupt"), 1) << box.Stdout();
}

}  // namespace
}  // namespace startup::e2e
