// The supervisor's run loop seen from outside: what it passes to the main
// program, when it starts it again, how it ends, and the pid file it keeps
// (whose mode is tested with the log file's, in log_file_test).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"

namespace startup::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string exitLine(int code) { return "exit code: " + std::to_string(code); }

// --- exit status -----------------------------------------------------------

class ExitStatusTest : public ::testing::TestWithParam<int> {};

TEST_P(ExitStatusTest, EndsWithTheChildsStatusAfterLoggingIt) {
  const int code = GetParam();
  if (IsRestartCode(code)) GTEST_SKIP() << code << " is a restart code in this build";
  Sandbox box;
  box.WriteFakeMain({Action::Exit(code)});
  E2E_START(supervisor, box.SupervisorOptions());
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(code));
  EXPECT_EQ(box.Runs(), 1);
  const std::vector<std::string> lines = box.StdoutLines();
  ASSERT_FALSE(lines.empty());
  // The line is written before the process ends, as the last one, and it
  // carries the supervisor's own pid.
  EXPECT_EQ(CountLogLines(lines, "Info", exitLine(code)), 1) << box.Stdout();
  EXPECT_EQ(CountLogLines({lines.back()}, "Info", exitLine(code)), 1) << box.Stdout();
  EXPECT_TRUE(lines.back().starts_with(std::to_string(supervisor.Pid()) + "|")) << lines.back();
  EXPECT_EQ(box.Stderr(), "");
}

// 0 is never a restart code; the neighbours of the default restart code
// catch a comparison that is off by one.
INSTANTIATE_TEST_SUITE_P(Codes, ExitStatusTest, ::testing::Values(0, 1, 3, 42, 123, 125, 255));

// --- restart ---------------------------------------------------------------

TEST(Restart, StartsTheChildAgainAfterAPauseAndRewritesThePidFile) {
  const int restart = RestartCode();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(restart), Action::Exit(restart), Action::Exit(5)});
  E2E_START(supervisor, box.SupervisorOptions());
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(5));
  ASSERT_EQ(box.Runs(), 3);
  std::vector<RunRecord> runs;
  for (int n = 1; n <= 3; ++n) runs.push_back(box.Record(n));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    EXPECT_EQ(runs[i].ppid, supervisor.Pid()) << "started by the same supervisor";
    if (i == 0) continue;
    EXPECT_NE(runs[i].pid, runs[i - 1].pid);
    ASSERT_TRUE(runs[i - 1].endNs);
    const milliseconds gap((runs[i].startNs - *runs[i - 1].endNs) / 1'000'000);
    EXPECT_GE(gap.count(), 500) << "the pause before a restart";
    EXPECT_LT(gap.count(), 10'000) << "the pause before a restart";
  }

  // The pid file names the newest child, without a line end.
  auto [content, err] = base::ReadFile(box.PidFile());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(content, std::to_string(runs[2].pid));

  const std::vector<std::string> lines = box.StdoutLines();
  EXPECT_EQ(CountLogLines(lines, "Info", exitLine(5)), 1) << box.Stdout();
  EXPECT_EQ(CountLogLines(lines, "Info", exitLine(restart)), 0) << box.Stdout();
}

// A supervisor killed while it wrote the pid file leaves the new file it
// was about to rename: the next start removes such files of its own pid
// file's name, and nothing else.
TEST(PidFile, LeftoversOfAKilledSupervisorAreRemovedAtTheNextStart) {
  Sandbox box;
  const std::string pidDir = box.AppDir() + "/data/pid";
  fs::create_directories(pidDir);
  const std::string name = fs::path(box.PidFile()).filename();
  const std::vector<std::string> leftovers = {"." + name + ".0123abcd", "." + name + ".ffffffff"};
  const std::vector<std::string> others = {"." + name + ".0123abcx", "." + name + ".0123abcd0", "other.pid"};
  for (const auto& f : leftovers) ASSERT_FALSE(base::WriteFile(pidDir + "/" + f, "4242", 0644));
  for (const auto& f : others) ASSERT_FALSE(base::WriteFile(pidDir + "/" + f, "4242", 0644));
  box.WriteFakeMain({Action::Exit(3)});
  E2E_START(supervisor, box.SupervisorOptions());
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
  std::vector<std::string> present;
  for (const auto& e : fs::directory_iterator(pidDir)) present.push_back(e.path().filename());
  std::sort(present.begin(), present.end());
  std::vector<std::string> want = others;
  want.push_back(name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(present, want);
  EXPECT_EQ(base::ReadFile(box.PidFile()).value, std::to_string(box.Record(1).pid));
}

TEST(Restart, WaitsForItsChildWhenStartedWithChildExitSignalsIgnored) {
  // With SIGCHLD ignored the kernel would reap children by itself and no
  // exit status could be read; the supervisor takes the default for itself.
  const int restart = RestartCode();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(restart), Action::Exit(42)});
  SpawnOptions options = box.SupervisorOptions();
  options.ignoredSignals = {SIGCHLD};
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(42));
  EXPECT_EQ(box.Runs(), 2);
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", exitLine(42)), 1) << box.Stdout();
}

// --- mode chosen by the command line ---------------------------------------

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  bool singleRun;
  int childCode;  // single-run: the child's status (-1: the restart code)
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, SupervisesOrRunsOnce) {
  const ModeCase& c = GetParam();
  const int restart = RestartCode();
  Sandbox box;
  const int code = c.childCode < 0 ? restart : c.childCode;
  if (c.singleRun) {
    box.WriteFakeMain({Action::Exit(code)});
  } else {
    box.WriteFakeMain({Action::Exit(restart), Action::Exit(9)});
  }
  E2E_START(supervisor, box.SupervisorOptions(c.args));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  const std::vector<std::string> lines = box.StdoutLines();
  if (c.singleRun) {
    // One run, whatever it exits with; the supervisor ends with 0.
    EXPECT_EQ(*end, ProcessEnd::Exited(0));
    EXPECT_EQ(box.Runs(), 1);
    EXPECT_FALSE(HasLogLineStartingWith(lines, "exit code: ")) << box.Stdout();
  } else {
    EXPECT_EQ(*end, ProcessEnd::Exited(9));
    EXPECT_EQ(box.Runs(), 2);
    EXPECT_EQ(CountLogLines(lines, "Info", exitLine(9)), 1) << box.Stdout();
  }
  std::string command = box.MainProgram();
  for (const std::string& a : c.args) command += " " + a;
  EXPECT_EQ(CountLogLines(lines, "Debug", command), 1) << box.Stdout();
}

const ModeCase kModeCases[] = {
    {"None", {}, false, 0},
    {"ConfigOption", {"-c", "app.yaml"}, false, 0},
    {"Dash", {"-"}, false, 0},
    {"Service", {"service"}, false, 0},
    {"ServiceRun", {"service", "run"}, false, 0},
    {"ServiceRunDebug", {"service", "run", "--debug"}, false, 0},
    {"ServiceInstall", {"service", "install"}, true, 7},
    {"ServiceStop", {"service", "stop"}, true, -1},
    {"ServiceEmpty", {"service", ""}, true, -1},
    {"Version", {"version"}, true, -1},
    {"EmptyFirstArgument", {""}, true, 7},
};

INSTANTIATE_TEST_SUITE_P(Arguments, ModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what the child is given -------------------------------------------------

enum class Launch {
  FromElsewhere,        // by its absolute path, from another working directory
  ThroughAbsoluteLink,  // through a link elsewhere that names it absolutely
  ThroughRelativeLink,  // through a relative link, itself named by a relative path
  ThroughLinkToALink,   // through a link to such a link
};

const char* nameOf(Launch launch) {
  switch (launch) {
    case Launch::FromElsewhere: return "FromElsewhere";
    case Launch::ThroughAbsoluteLink: return "ThroughAbsoluteLink";
    case Launch::ThroughRelativeLink: return "ThroughRelativeLink";
    case Launch::ThroughLinkToALink: return "ThroughLinkToALink";
  }
  return "Unknown";
}
void PrintTo(Launch launch, std::ostream* out) { *out << nameOf(launch); }

class ChildArgumentsTest : public ::testing::TestWithParam<Launch> {};

TEST_P(ChildArgumentsTest, ArePathArgumentsAndBaseDirectory) {
  Sandbox box;
  box.WriteFakeMain({Action::Exit(0)});
  fs::create_directory(box.Path("links"));
  std::string invoked = box.Supervisor();
  switch (GetParam()) {
    case Launch::FromElsewhere: break;
    case Launch::ThroughAbsoluteLink:
      fs::create_symlink(box.Supervisor(), box.Path("links/startup"));
      invoked = box.Path("links/startup");
      break;
    case Launch::ThroughRelativeLink:
      fs::create_symlink("../app/startup", box.Path("links/startup"));
      invoked = "../links/startup";
      break;
    case Launch::ThroughLinkToALink:
      fs::create_symlink("../app/startup", box.Path("links/startup"));
      fs::create_symlink("startup", box.Path("links/outer"));
      invoked = "../links/outer";
      break;
  }
  const std::vector<std::string> args = {"--flag", "two words", "",      "line one\nline two", "\xff\xfe\x80 bytes",
                                         " ",      "*",         "$HOME", "back\\slash",        "--"};
  SpawnOptions options = box.SupervisorOptions(args);
  options.argv = SupervisorCommand(invoked, args);
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  ASSERT_EQ(box.Runs(), 1);
  const RunRecord run = box.Record(1);
  // The shell that runs the script shows the path the script was executed
  // by, then the arguments.
  ASSERT_FALSE(run.cmdline.empty());
  std::vector<std::string> expected{box.MainProgram()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(std::vector<std::string>(run.cmdline.begin() + 1, run.cmdline.end()), expected);
  EXPECT_EQ(run.cwd, box.AppDir());
  EXPECT_TRUE(fs::exists(box.PidFile())) << "the pid directory lies beside the executable the link names";
}

INSTANTIATE_TEST_SUITE_P(Launches, ChildArgumentsTest,
                         ::testing::Values(Launch::FromElsewhere, Launch::ThroughAbsoluteLink,
                                           Launch::ThroughRelativeLink, Launch::ThroughLinkToALink),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST(ChildEnvironment, IsTheSupervisorsUnchanged) {
  Sandbox box;
  box.WriteFakeMain({Action::Exit(0)});
  SpawnOptions options = box.SupervisorOptions();
  for (const char* extra : {"E2E_EMPTY=", "E2E_SPACES=  two  words  ", "E2E_NEWLINE=line one\nline two",
                            "E2E_EQUALS=a=b==c", "E2E_BYTES=\xff\xfe\x80", "E2E-NOT-A-SHELL-NAME=x", "E2E_STAR=*"}) {
    options.env.emplace_back(extra);
  }
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  ASSERT_EQ(box.Runs(), 1);
  std::vector<std::string> given = options.env, seen = box.Record(1).environ;
  std::sort(given.begin(), given.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, given);
}

// --- children that do not exit normally, and children that cannot start ----

struct KilledCase {
  const char* signalName;  // as the fake main program sends it to itself
  int signo;
  // The line the supervisor logs at Error, or "" for an orderly stop.
  const char* logged;
};
void PrintTo(const KilledCase& c, std::ostream* out) { *out << c.signalName; }

class KilledChildTest : public ::testing::TestWithParam<KilledCase> {};

// A child ended by interrupt or terminate was stopped in order (often
// directly, by the terminal or the init system): the supervisor ends with
// 0 and says nothing. A child ended by any other signal crashed (or was
// killed, as the out-of-memory killer does): that is a failure, logged at
// Error with the signal's name, in the log file too, and the supervisor
// ends with 128 + its number, so that an init system restarts it. Neither
// is restarted.
TEST_P(KilledChildTest, EndsTheSupervisorWithoutARestart) {
  const KilledCase& c = GetParam();
  Sandbox box;
  box.WriteFakeMain({Action::KillSelf(c.signalName)});
  E2E_START(supervisor, box.SupervisorOptions());
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(box.Runs(), 1);
  const std::vector<std::string> lines = box.StdoutLines();
  EXPECT_FALSE(HasLogLineStartingWith(lines, "exit code: ")) << box.Stdout();
  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  if (*c.logged == '\0') {
    EXPECT_EQ(*end, ProcessEnd::Exited(0));
    EXPECT_FALSE(HasLogLineStartingWith(lines, "main program ended by signal: ")) << box.Stdout();
    return;
  }
  EXPECT_EQ(*end, ProcessEnd::Exited(128 + c.signo));
  const std::string message = std::string("main program ended by signal: ") + c.logged;
  EXPECT_EQ(CountLogLines(lines, "Error", message), 1) << box.Stdout();
  EXPECT_EQ(CountLogLines(Lines(file), "Error", message), 1) << "not in the log file:\n" << file;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledChildTest,
                         ::testing::Values(KilledCase{"TERM", SIGTERM, ""}, KilledCase{"INT", SIGINT, ""},
                                           KilledCase{"KILL", SIGKILL, "SIGKILL (killed)"},
                                           KilledCase{"SEGV", SIGSEGV, "SIGSEGV (segmentation fault)"},
                                           KilledCase{"ABRT", SIGABRT, "SIGABRT (aborted)"},
                                           KilledCase{"BUS", SIGBUS, "SIGBUS (bus error)"}),
                         [](const auto& info) { return std::string(info.param.signalName); });

enum class BadMain { Missing, NotExecutable, Directory, NotAProgram };

const char* nameOf(BadMain bad) {
  switch (bad) {
    case BadMain::Missing: return "Missing";
    case BadMain::NotExecutable: return "NotExecutable";
    case BadMain::Directory: return "Directory";
    case BadMain::NotAProgram: return "NotAProgram";
  }
  return "Unknown";
}
void PrintTo(BadMain bad, std::ostream* out) { *out << nameOf(bad); }

class StartFailureTest : public ::testing::TestWithParam<BadMain> {};

TEST_P(StartFailureTest, IsFatalWithStatusTwo) {
  Sandbox box;
  switch (GetParam()) {
    case BadMain::Missing: break;
    case BadMain::NotExecutable:
      box.WriteFakeMain({Action::Exit(0)});
      fs::permissions(box.MainProgram(), static_cast<fs::perms>(0644));
      break;
    case BadMain::Directory: fs::create_directory(box.MainProgram()); break;
    case BadMain::NotAProgram:
      ASSERT_FALSE(base::WriteFile(box.MainProgram(), "neither a script nor a binary\n", 0755));
      fs::permissions(box.MainProgram(), static_cast<fs::perms>(0755));
      break;
  }
  E2E_START(supervisor, box.SupervisorOptions());
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(2));
  EXPECT_EQ(box.Runs(), 0);
  EXPECT_FALSE(fs::exists(box.PidFile()));
  const std::vector<std::string> lines = box.StdoutLines();
  const bool fatalLine = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("|Fatal|startup|") != std::string::npos && line.find(box.MainProgram()) != std::string::npos;
  });
  EXPECT_TRUE(fatalLine) << box.Stdout();
  EXPECT_NE(box.Stderr().find("|Fatal|startup|"), std::string::npos) << box.Stderr();
  EXPECT_NE(box.Stderr().find(box.MainProgram()), std::string::npos) << box.Stderr();
  EXPECT_FALSE(HasLogLineStartingWith(lines, "exit code: ")) << box.Stdout();
}

INSTANTIATE_TEST_SUITE_P(MainPrograms, StartFailureTest,
                         ::testing::Values(BadMain::Missing, BadMain::NotExecutable, BadMain::Directory,
                                           BadMain::NotAProgram),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace startup::e2e
