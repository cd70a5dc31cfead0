// The process the supervisor makes for the main program: its descriptors,
// standard streams, process group, signal mask and dispositions, and the
// exact argument list it is executed with.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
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

namespace fs = std::filesystem;

TEST(ChildProcess, InheritsWhatTheSupervisorInheritedButNothingOfItsOwn) {
  // The supervisor starts with 0, 1, 2 and two descriptors its parent
  // passes on purpose, which reach the child as they would through exec;
  // whatever else the child sees, the supervisor opened and leaked. Both
  // runs are looked at: descriptors of the first start must not reach the
  // second child.
  const int restart = RestartCode();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(restart), Action::Exit(0)});
  SpawnOptions options = box.SupervisorOptions();
  options.inheritedFiles = {{10, box.Path("out/passed-10")}, {251, box.Path("out/passed-251")}};
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  ASSERT_EQ(box.Runs(), 2);

  const std::map<int, std::string> expected{{0, "/dev/null"},
                                            {1, box.Path("out/stdout")},
                                            {2, box.Path("out/stderr")},
                                            {10, box.Path("out/passed-10")},
                                            {251, box.Path("out/passed-251")}};
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    const RunRecord run = box.Record(n);
    // The shell keeps a descriptor on the script it runs; that one is its own.
    std::map<int, std::string> fds = run.fds;
    std::erase_if(fds, [&](const auto& fd) { return fd.second == box.MainProgram(); });
    EXPECT_EQ(fds, expected);
    // The test made the supervisor lead a group of its own.
    EXPECT_EQ(run.pgrp, supervisor.Pid());
    EXPECT_EQ(run.ppid, supervisor.Pid());
  }
}

// The main program here is a link to cat, so that nothing between the
// supervisor's exec and the reading of /proc/self changes what is read (a
// shell would clear the signal mask and catch signals of its own).
void linkMainProgramToCat(const Sandbox& box) { fs::create_symlink("/bin/cat", box.MainProgram()); }

std::uint64_t bit(int signo) { return std::uint64_t{1} << (signo - 1); }

std::uint64_t maskOf(const std::vector<int>& signals) {
  std::uint64_t mask = 0;
  for (int s : signals) mask |= bit(s);
  return mask;
}

// The hexadecimal set of a "Name:\t..." line of /proc/<pid>/status.
std::uint64_t statusMask(const std::string& status, const std::string& name) {
  const std::size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::strtoull(status.c_str() + at + name.size() + 3, nullptr, 16);
}

struct SignalStateCase {
  const char* name;
  std::vector<int> ignoredAtStart;
  std::vector<int> blockedAtStart;
  std::vector<int> ignoredInChild;
};
void PrintTo(const SignalStateCase& c, std::ostream* out) { *out << c.name; }

class ChildSignalStateTest : public ::testing::TestWithParam<SignalStateCase> {};

TEST_P(ChildSignalStateTest, HasAnEmptyMaskAndDefaultsForTheSupervisorsSignals) {
  const SignalStateCase& c = GetParam();
  Sandbox box;
  linkMainProgramToCat(box);
  SpawnOptions options = box.SupervisorOptions({"/proc/self/status"});
  options.ignoredSignals = c.ignoredAtStart;
  options.blockedSignals = c.blockedAtStart;
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));

  const std::string status = box.Stdout();
  ASSERT_NE(status.find("\nSigBlk:\t"), std::string::npos) << status << box.Stderr();
  EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << status;
  std::uint64_t ignored = statusMask(status, "SigIgn");
  std::uint64_t expected = maskOf(c.ignoredInChild);
  if (UnderEmulator()) {
    // User-mode emulation catches every signal that ends a process by
    // default on the host, to emulate it, whatever the emulated program was
    // given; so an ignored hang-up is not passed on across exec there. The
    // supervisor's own signals are set for the child and are checked.
    ignored &= ~bit(SIGHUP);
    expected &= ~bit(SIGHUP);
  }
  EXPECT_EQ(ignored, expected) << status;
  EXPECT_EQ(ignored & (bit(SIGINT) | bit(SIGTERM)), 0u) << "interrupt or terminate ignored in the child";
}

INSTANTIATE_TEST_SUITE_P(StartedWith, ChildSignalStateTest,
                         ::testing::Values(SignalStateCase{"Defaults", {}, {}, {}},
                                           // Interrupt and terminate get the default action; pipe
                                           // and child-exit are what the supervisor was given;
                                           // hang-up it never touches.
                                           SignalStateCase{"IgnoredAndBlocked",
                                                           {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD},
                                                           {SIGINT, SIGTERM, SIGUSR1, SIGPIPE},
                                                           {SIGHUP, SIGPIPE, SIGCHLD}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, IsExecutedWithItsFullPathAsArgvZero) {
  Sandbox box;
  linkMainProgramToCat(box);
  const std::vector<std::string> args{"/proc/self/cmdline", "two words", ""};
  E2E_START(supervisor, box.SupervisorOptions(args));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0)) << "single-run mode, whatever cat says of the other arguments";

  std::string cmdline = box.MainProgram() + '\0';
  for (const std::string& a : args) cmdline += a + '\0';
  EXPECT_NE(box.Stdout().find(cmdline), std::string::npos) << box.Stdout();
}

}  // namespace
}  // namespace startup::e2e
