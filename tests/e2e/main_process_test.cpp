// A supervisor whose parent process is the main program itself never starts
// a second instance: on a restart code it kills that parent and ends with
// the child's status. Any other parent, even one whose name only resembles
// the main program's, sees the usual restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "startup/base/fd.hpp"

namespace startup::e2e {
namespace {

namespace fs = std::filesystem;

// The kernel keeps at most this many bytes of a command name.
constexpr std::size_t kCommandNameBytes = 15;

std::string swappedCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
  }
  return s;
}

struct ParentCase {
  const char* label;
  std::string name;  // the parent's command name
  bool isMainProgram;
};
void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.label; }

class MainProcessTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(MainProcessTest, DecidesWhetherARestartCodeRestarts) {
  const ParentCase& c = GetParam();
  const int restart = RestartCode();
  if (c.isMainProgram && c.name.size() > kCommandNameBytes) {
    GTEST_SKIP() << "a MAIN_EXE longer than a command name never matches a parent";
  }
  // The killed parent's orphan, the supervisor, comes back to the test to
  // be waited for. User-mode emulation refuses this request (EINVAL); there
  // the orphan's status goes to init and only its end can be seen.
  const bool orphansComeBack = !BecomeSubreaper();

  Sandbox box;
  // The first child asks for a restart once the test has looked at the
  // process tree and sends it a terminate signal.
  box.WriteFakeMain({Action::AwaitSignal(restart), Action::Exit(6)});
  // The parent runs the supervisor as its child and passes its status on.
  fs::create_directory(box.Path("parent"));
  const std::string parentPath = box.Path("parent/" + c.name);
  ASSERT_FALSE(base::WriteFile(parentPath, "#!/bin/sh\n\"$@\"\nexit $?\n", 0755));
  fs::permissions(parentPath, static_cast<fs::perms>(0755));
  SpawnOptions options = box.SupervisorOptions();
  options.argv.insert(options.argv.begin(), parentPath);
  E2E_START(parent, options);

  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  const RunRecord first = box.Record(1);
  Process supervisor = Process::Adopt(first.ppid, box.Root());
  ASSERT_EQ(ParentOf(supervisor.Pid()), parent.Pid()) << "the supervisor is not the parent script's child";
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  E2E_ASSERT_ENDS(parentEnd, parent, kEndTimeout);

  if (c.isMainProgram) {
    EXPECT_EQ(*parentEnd, ProcessEnd::Signaled(SIGKILL));
    if (orphansComeBack) {
      E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
      EXPECT_EQ(*end, ProcessEnd::Exited(restart));
    } else {
      EXPECT_TRUE(WaitUntil(kEndTimeout, [&] { return !IsRunning(supervisor.Pid()); })) << "the supervisor goes on";
    }
    SleepFor(std::chrono::milliseconds(700));  // longer than the restart pause
    EXPECT_EQ(box.Runs(), 1);
    EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", "exit code: " + std::to_string(restart)), 1) << box.Stdout();
  } else {
    EXPECT_EQ(*parentEnd, ProcessEnd::Exited(6));
    EXPECT_EQ(box.Runs(), 2);
    EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", "exit code: 6"), 1) << box.Stdout();
  }
}

INSTANTIATE_TEST_SUITE_P(Parents, MainProcessTest,
                         ::testing::Values(ParentCase{"MainProgram", std::string(kMainExe), true},
                                           ParentCase{"WithExtension", std::string(kMainExe) + ".sh", false},
                                           ParentCase{"OtherCase", swappedCase(kMainExe), false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace startup::e2e
