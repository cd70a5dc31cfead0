// The supervisor under faults: a child that asks for a restart again and
// again, a log directory that is full or read-only, a storm of signals, a
// parent that is gone or cannot be read, its own executable out of sight,
// a console nobody reads, and a long quiet wait.
//
// Some tests give the supervisor a mount namespace of its own (see
// SpawnOptions::mounts). They need the privilege to make one (root); where
// the system refuses, they are skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"
#include "support/loop_image.hpp"

namespace startup::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Whether a start failed because this system gives no mount namespace or
// mount to the test, rather than through a mistake of the test.
bool namespacesRefused(const base::Error& err) {
  return err.Is(EPERM) || err.Is(EACCES) || err.Is(ENOSYS) || (err.Is(EINVAL) && err.Text().starts_with("unshare"));
}

// E2E_START for options with mounts: skips the test when namespaces are
// refused.
#define E2E_START_IN_NAMESPACE(process, options)                        \
  auto [process, process##Err] = Process::Spawn(options);               \
  if (process##Err && namespacesRefused(process##Err)) {                \
    GTEST_SKIP() << "no mount namespace here: " << process##Err.Text(); \
  }                                                                     \
  ASSERT_FALSE(process##Err) << process##Err.Text()

bool anyLine(const std::string& text, const std::string& begin, const std::string& holding) {
  const std::vector<std::string> lines = Lines(text);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(begin) && line.find(holding) != std::string::npos;
  });
}

// --- a child that asks for a restart again and again ------------------------------

// What the process table shows of the supervisor while it waits for a child.
struct Snapshot {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  long rssKiB = -1;
  std::map<pid_t, char> children;
};

Snapshot snapshotOf(pid_t pid) {
  return {DescriptorsOf(pid).size(), ThreadsOf(pid).size(), StatusNumber(StatusOf(pid), "VmRSS"), ChildrenOf(pid)};
}

// Every start but two exits with the restart code at once; starts 5 and 35
// wait until the test has looked at the supervisor (it then waits for them)
// and are then ended with the restart code too. Start 41 exits with 0. Over
// the 30 restarts between the two looks the supervisor must not gain
// descriptors, threads, unreaped children or memory.
TEST(RestartStorm, LeavesDescriptorsThreadsChildrenAndMemoryAsTheyWere) {
  const int restart = RestartCode();
  constexpr int kRestarts = 40, kEarly = 5, kLate = 35;
  constexpr milliseconds kStorm{120'000};  // 40 pauses of 500 ms, and the starts
  Sandbox box;
  std::vector<Action> plan;
  for (int n = 1; n <= kRestarts; ++n) {
    plan.push_back(n == kEarly || n == kLate ? Action::AwaitSignal(restart) : Action::Exit(restart));
  }
  plan.push_back(Action::Exit(0));
  box.WriteFakeMain(plan);
  SpawnOptions options = box.SupervisorOptions();
  if (kAddressSanitizer) {
    // AddressSanitizer keeps freed memory in quarantine instead of using it
    // again, so resident memory would grow with every allocation; without
    // the quarantine it is comparable again.
    auto asan = std::find_if(options.env.begin(), options.env.end(),
                             [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
    if (asan == options.env.end()) asan = options.env.insert(options.env.end(), "ASAN_OPTIONS=");
    *asan += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  }
  E2E_START(supervisor, options);
  const pid_t supervisorPid = supervisor.Pid();

  // Looks at the supervisor while it waits for start n, then lets start n
  // exit with the restart code.
  auto lookWhileWaitingFor = [&](int n) -> std::optional<Snapshot> {
    if (!box.WaitForReady(n, kStorm)) return std::nullopt;
    const pid_t child = box.Record(n).pid;
    if (child <= 0) return std::nullopt;
    SleepFor(milliseconds(100));  // the supervisor writes the pid file, then waits
    const Snapshot s = snapshotOf(supervisorPid);
    // Its one child is the running one; an earlier child it did not wait
    // for would be a zombie here.
    std::map<pid_t, char> others = s.children;
    EXPECT_EQ(others.erase(child), 1u) << "start " << n << " is not the supervisor's child";
    EXPECT_NE(s.children.count(child) ? s.children.at(child) : 'Z', 'Z') << "start " << n;
    EXPECT_EQ(others, (std::map<pid_t, char>{})) << "start " << n << ": other children (pid, state)";
    kill(child, SIGTERM);
    return s;
  };
  const std::optional<Snapshot> early = lookWhileWaitingFor(kEarly);
  ASSERT_TRUE(early) << "start " << kEarly << " did not come\n" << box.Stdout() << box.Stderr();
  const std::optional<Snapshot> late = lookWhileWaitingFor(kLate);
  ASSERT_TRUE(late) << "start " << kLate << " did not come\n" << box.Stdout() << box.Stderr();
  E2E_ASSERT_ENDS(end, supervisor, kStorm);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  EXPECT_EQ(box.Runs(), kRestarts + 1);

  const long cpuMs = supervisor.CpuTime() ? static_cast<long>(supervisor.CpuTime()->count()) : -1;
  std::printf(
      "restart storm: %d restarts survived; descriptors %zu -> %zu, threads %zu -> %zu, VmRSS %ld -> %ld KiB "
      "(after start %d -> after start %d); supervisor CPU time %ld ms\n",
      box.Runs() - 1, early->descriptors, late->descriptors, early->threads, late->threads, early->rssKiB, late->rssKiB,
      kEarly, kLate, cpuMs);
  ::testing::Test::RecordProperty("restarts", box.Runs() - 1);
  ::testing::Test::RecordProperty("descriptors_before", static_cast<int>(early->descriptors));
  ::testing::Test::RecordProperty("descriptors_after", static_cast<int>(late->descriptors));
  ::testing::Test::RecordProperty("threads_before", static_cast<int>(early->threads));
  ::testing::Test::RecordProperty("threads_after", static_cast<int>(late->threads));
  ::testing::Test::RecordProperty("rss_kib_before", static_cast<int>(early->rssKiB));
  ::testing::Test::RecordProperty("rss_kib_after", static_cast<int>(late->rssKiB));
  ::testing::Test::RecordProperty("cpu_ms", static_cast<int>(cpuMs));

  // A supervisor that polled or spun between its children would use about
  // one second of processor time for each second of the storm.
  EXPECT_GE(cpuMs, 0);
  EXPECT_LT(cpuMs, 5'000) << "processor time of the supervisor over the storm";
  EXPECT_GT(early->descriptors, 0u);
  EXPECT_EQ(late->descriptors, early->descriptors);
  EXPECT_GT(early->threads, 0u);
  EXPECT_EQ(late->threads, early->threads);
  ASSERT_GT(early->rssKiB, 0);
  ASSERT_GT(late->rssKiB, 0);
  // Under the emulator the resident memory is the emulator's process:
  // the supervisor's memory and the emulator's own, whose cache of
  // translated code no longer grows once the restart path has run a few
  // times, so the bound holds there as well.
  if (kThreadSanitizer) {
    // ThreadSanitizer's runtime grows its own shadow and history memory as
    // the program runs, so resident memory is no measure of a leak there.
    // The figures are reported above.
    return;
  }
  EXPECT_LT(late->rssKiB - early->rssKiB, 64) << "resident memory grew over 30 restarts";
}

// --- a log directory that takes no line ------------------------------------------------

struct UnwritableCase {
  const char* name;
  enum class How { FullTmpfs, TmpfsWithoutInodes, ReadOnlyBind } how;
  int reason;  // the errno the write error reports
};
void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

class UnwritableLogDirectoryTest : public ::testing::TestWithParam<UnwritableCase> {};

// The log directory is, for the supervisor alone, a tiny file system that
// the child fills, one without a free inode, or a read-only view (as root,
// permission bits alone would not stop a write). The supervisor still
// restarts the child, passes its status on, keeps its console, prints the
// lost line's error on standard error, and neither crashes nor spins.
TEST_P(UnwritableLogDirectoryTest, LeavesTheChildSupervisedAndTheConsoleWorking) {
  const UnwritableCase& c = GetParam();
  const int restart = RestartCode();
  Sandbox box;
  fs::create_directories(box.LogDir());
  SpawnOptions options = box.SupervisorOptions();
  std::vector<std::string> oldFiles;
  switch (c.how) {
    case UnwritableCase::How::FullTmpfs:
      options.mounts = {{"tmpfs", box.LogDir(), "tmpfs", 0, "size=16k,mode=0755"}};
      // The first run fills it, as a main program might fill a disk.
      box.WriteFakeMain(
          {Action::Shell("head -c 1048576 /dev/zero > data/logs/filler 2>/dev/null", restart), Action::Exit(7)});
      break;
    case UnwritableCase::How::TmpfsWithoutInodes:
      options.mounts = {{"tmpfs", box.LogDir(), "tmpfs", 0, "size=16k,nr_inodes=1,mode=0755"}};
      box.WriteFakeMain({Action::Exit(restart), Action::Exit(7)});
      break;
    case UnwritableCase::How::ReadOnlyBind:
      options.mounts = {{box.LogDir(), box.LogDir(), "", MS_BIND, ""},
                        {"", box.LogDir(), "", MS_REMOUNT | MS_BIND | MS_RDONLY, ""}};
      // 31 old files: one beyond the count, whose deletion fails as well.
      for (int day = 1; day <= 31; ++day) {
        char name[40];
        std::snprintf(name, sizeof name, "startup_202001%02d.log", day);
        oldFiles.push_back(box.LogDir() + "/" + name);
        ASSERT_FALSE(base::WriteFile(oldFiles.back(), "old\n", 0644));
        const std::time_t t = 1577836800 + day * 86400;
        const timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, oldFiles.back().c_str(), times, 0), 0);
      }
      box.WriteFakeMain({Action::Exit(restart), Action::Exit(7)});
      break;
  }
  E2E_START_IN_NAMESPACE(supervisor, options);
  ASSERT_TRUE(box.WaitForEnd(2)) << box.Stdout() << box.Stderr();
  const auto childEnded = std::chrono::steady_clock::now();
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  const auto lateBy = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - childEnded);

  EXPECT_EQ(*end, ProcessEnd::Exited(7));
  EXPECT_EQ(box.Runs(), 2);
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", "exit code: 7"), 1) << box.Stdout();
  const std::string reason = std::strerror(c.reason);
  EXPECT_TRUE(anyLine(box.Stderr(), "FileTarge write error: ", reason)) << box.Stderr();
  EXPECT_TRUE(anyLine(box.Stderr(), "FileTarge write error: ", box.LogDir() + "/startup_")) << box.Stderr();
  // A file that cannot be made is said with one prefix, on the write's line
  // after its own, and alone on the rotation's.
  const std::string unmade = "FileTarget was unable to create a log file: ";
  for (const std::string& line : Lines(box.Stderr())) {
    const std::size_t at = line.find(unmade);
    EXPECT_TRUE(at == std::string::npos || line.find(unmade, at + 1) == std::string::npos) << line;
  }
  if (c.how != UnwritableCase::How::FullTmpfs) {
    EXPECT_TRUE(anyLine(box.Stderr(), unmade + "open " + box.LogDir() + "/startup_", reason)) << box.Stderr();
  }
  if (c.how == UnwritableCase::How::ReadOnlyBind) {
    // The oldest file was to be deleted at the start; that failure is
    // reported too, and the directory is as it was.
    EXPECT_TRUE(anyLine(box.Stderr(), "", oldFiles.front())) << "the failed deletion is not reported\n" << box.Stderr();
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(box.LogDir())) present.push_back(e.path().string());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, oldFiles);
  }
  // Neither a wait for a line that cannot be written nor a spin: the
  // supervisor ends soon after its child and used little processor time.
  EXPECT_LT(lateBy.count(), 3'000) << "the supervisor ended " << lateBy.count() << " ms after its child";
  ASSERT_TRUE(supervisor.CpuTime());
  const long cpuMs = static_cast<long>(supervisor.CpuTime()->count());
  std::printf("%s: supervisor CPU time %ld ms, ended %ld ms after its child\n", c.name, cpuMs,
              static_cast<long>(lateBy.count()));
  EXPECT_LT(cpuMs, 2'000) << "processor time of the supervisor";
}

INSTANTIATE_TEST_SUITE_P(Mounts, UnwritableLogDirectoryTest,
                         ::testing::Values(UnwritableCase{"FullTmpfs", UnwritableCase::How::FullTmpfs, ENOSPC},
                                           UnwritableCase{"TmpfsWithoutInodes", UnwritableCase::How::TmpfsWithoutInodes,
                                                          ENOSPC},
                                           UnwritableCase{"ReadOnlyBind", UnwritableCase::How::ReadOnlyBind, EROFS}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a power cut -------------------------------------------------------------------------

// data/ is an ext4 file system in an image. The main program crashes; the
// supervisor logs that at Error and ends with 128 + 11, and at that
// instant the power goes (the image is copied as it stands). After
// recovery the log file holds every line the supervisor logged at Info or
// above, and the latest link names it.
TEST(PowerCut, KeepsTheSupervisorsLastLines) {
  Sandbox box;
  testing::LoopImage image(box.Path("data.img"), box.AppDir() + "/data");
  if (!image.Ok()) GTEST_SKIP() << image.Why();
  box.WriteFakeMain({Action::KillSelf("SEGV")});
  E2E_START(supervisor, box.SupervisorOptions());
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  ASSERT_TRUE(image.CutTo(box.Path("cut.img")));
  EXPECT_EQ(*end, ProcessEnd::Exited(128 + SIGSEGV));

  testing::RecoveredImage after(box.Path("cut.img"), box.Path("after"));
  ASSERT_TRUE(after.Ok()) << after.Report();
  std::vector<std::string> logged;  // at Info or more severe, as the console shows them
  for (const std::string& line : box.StdoutLines()) {
    if (line.find("|Debug|") == std::string::npos) logged.push_back(line);
  }
  ASSERT_FALSE(logged.empty()) << box.Stdout();
  const std::string kept = base::ReadFile(box.Path("after/logs/startup_latest.log")).value;
  for (const std::string& line : logged) {
    const std::string text = line.substr(line.find('|'));  // the console may colour the tag
    EXPECT_NE(kept.find(text.substr(text.find('|', 1))), std::string::npos) << "lost: " << line << "\nkept:\n" << kept;
  }
}

// --- a pid directory that cannot be written -------------------------------------------

struct PidDirCase {
  const char* name;
  bool readOnly;  // a read-only view; otherwise a file system out of inodes
};

void PrintTo(const PidDirCase& c, std::ostream* out) { *out << c.name; }

class UnwritablePidDirectoryTest : public ::testing::TestWithParam<PidDirCase> {};

// The pid file cannot be written: the supervisor says so at Warn (on the
// console and in its log file), removes the previous run's pid file where
// it can (it names a process that is no longer the child), and supervises
// the child all the same. On a read-only view the old file stays.
TEST_P(UnwritablePidDirectoryTest, IsSaidAndTheStalePidFileRemovedWhereItCanBe) {
  const PidDirCase& c = GetParam();
  const int restart = RestartCode();
  Sandbox box;
  const std::string pidDir = box.AppDir() + "/data/pid";
  fs::create_directories(pidDir);
  SpawnOptions options = box.SupervisorOptions();
  if (c.readOnly) {
    ASSERT_FALSE(base::WriteFile(box.PidFile(), "999999", 0644));
    options.mounts = {{pidDir, pidDir, "", MS_BIND, ""}, {"", pidDir, "", MS_REMOUNT | MS_BIND | MS_RDONLY, ""}};
    box.WriteFakeMain({Action::Exit(7)});
  } else {
    // Room for the directory, the pid file and one file more: the first run
    // takes that last one, so the second start finds no room for its new
    // pid file.
    options.mounts = {{"tmpfs", pidDir, "tmpfs", 0, "nr_inodes=3,mode=0755"}};
    box.WriteFakeMain({Action::Shell("touch data/pid/filler", restart), Action::Exit(7)});
  }
  E2E_START_IN_NAMESPACE(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(7)) << box.Stdout() << box.Stderr();
  EXPECT_EQ(box.Runs(), c.readOnly ? 1 : 2);
  const std::vector<std::string> lines = box.StdoutLines();
  EXPECT_TRUE(HasLogLineStartingWith(lines, "pid file not written: " + box.PidFile() + ": ")) << box.Stdout();
  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  EXPECT_TRUE(HasLogLineStartingWith(Lines(file), "pid file not written: ")) << "the log file has it too\n" << file;
  EXPECT_EQ(CountLogLines(lines, "Warn", "stale pid file removed: " + box.PidFile()), c.readOnly ? 0 : 1)
      << box.Stdout();
  if (c.readOnly) {
    EXPECT_EQ(base::ReadFile(box.PidFile()).value, "999999") << "the view was read-only";
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, UnwritablePidDirectoryTest,
                         ::testing::Values(PidDirCase{"ReadOnlyBind", true}, PidDirCase{"TmpfsWithoutInodes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a storm of signals -----------------------------------------------------------------

class SignalStormTest : public ::testing::TestWithParam<bool> {};

// 100 signals sent to the supervisor at once: only the first is forwarded,
// none of the others ends the supervisor by its default action, and it
// ends once, with 0. Alternating interrupt and terminate makes a second
// forwarding show even when it comes at once: two different signals
// pending in the child are two, where two equal ones would merge.
TEST_P(SignalStormTest, ReachesTheChildOnceAndEndsTheSupervisorWithZero) {
  const bool alternating = GetParam();
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignalAndKeepRunning()});
  E2E_START(supervisor, box.SupervisorOptions());
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();

  // Until it is waited for, the supervisor's pid stays its own, even once
  // it has ended, so the burst cannot reach another process.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(kill(supervisor.Pid(), alternating && i % 2 == 1 ? SIGINT : SIGTERM), 0) << "signal " << i;
  }
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));

  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return !box.SignalsOf(1).empty(); })) << "the child got no signal";
  SleepFor(milliseconds(500));
  const std::vector<std::string> got = box.SignalsOf(1);
  ASSERT_EQ(got.size(), 1u) << "the child got more than one signal";
  EXPECT_TRUE(IsRunning(box.Record(1).pid)) << "the child, which outlives a signal, is gone";
  EXPECT_EQ(box.Runs(), 1);
  const std::vector<std::string> lines = box.StdoutLines();
  const int received = CountLogLines(lines, "Debug", "received signal: terminated") +
                       CountLogLines(lines, "Debug", "received signal: interrupt");
  EXPECT_EQ(received, 1) << box.Stdout();
  EXPECT_EQ(
      CountLogLines(lines, "Debug", got[0] == "INT" ? "received signal: interrupt" : "received signal: terminated"), 1)
      << "the signal forwarded is not the one logged\n"
      << box.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Bursts, SignalStormTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Alternating" : "Terminate"); });

// --- the parent process ------------------------------------------------------------------

// A script that runs its arguments as a command. Named like the main
// program, it is one as far as the process table tells: a supervisor that
// could read it would kill it on a restart code instead of restarting.
std::string writeParent(const Sandbox& box, const std::string& body) {
  fs::create_directories(box.Path("parent"));
  const std::string path = box.Path("parent/" + std::string(kMainExe));
  if (base::WriteFile(path, "#!/bin/sh\n" + body, 0755)) return "";
  fs::permissions(path, static_cast<fs::perms>(0755));
  return path;
}

// The parent, the main program by name, starts the supervisor in the
// background and exits at once; the supervisor is handed to a reaper (the
// test, or init where the emulator refuses the test that role). When its
// child asks for a restart, the parent it started from is gone and must
// not be looked for: the child is restarted.
TEST(ParentProcess, GoneBeforeARestartCodeLetsTheChildRestart) {
  const int restart = RestartCode();
  const bool orphansComeBack = !BecomeSubreaper();
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignal(restart), Action::Exit(6)});
  const std::string parentPath = writeParent(box, "\"$@\" &\nexit 0\n");
  ASSERT_FALSE(parentPath.empty());
  SpawnOptions options = box.SupervisorOptions();
  options.argv.insert(options.argv.begin(), parentPath);
  E2E_START(parent, options);
  E2E_ASSERT_ENDS(parentEnd, parent, kEndTimeout);
  EXPECT_EQ(*parentEnd, ProcessEnd::Exited(0));

  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  const RunRecord first = box.Record(1);
  ASSERT_GT(first.pid, 0);
  Process supervisor = Process::Adopt(first.ppid, box.Root());
  ASSERT_TRUE(IsRunning(supervisor.Pid()));
  const pid_t reaper = ParentOf(supervisor.Pid());
  EXPECT_NE(reaper, parent.Pid());
  if (orphansComeBack) {
    EXPECT_EQ(reaper, getpid());
  }
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);

  if (orphansComeBack) {
    E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
    EXPECT_EQ(*end, ProcessEnd::Exited(6));
  } else {
    EXPECT_TRUE(WaitUntil(kEndTimeout, [&] { return !IsRunning(supervisor.Pid()); })) << "the supervisor goes on";
  }
  EXPECT_EQ(box.Runs(), 2);
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", "exit code: 6"), 1) << box.Stdout();
}

enum class Unreadable { HiddenEntry, CutStatLine };
const char* nameOf(Unreadable u) { return u == Unreadable::HiddenEntry ? "HiddenEntry" : "CutStatLine"; }
void PrintTo(Unreadable u, std::ostream* out) { *out << nameOf(u); }

class UnreadableParentTest : public ::testing::TestWithParam<Unreadable> {};

// The parent, the main program by name, stays and passes the supervisor's
// status on; in its mount namespace, which the supervisor shares, its own
// entry in the process table cannot be read:
//  - HiddenEntry: an empty file system lies over /proc/<parent>, so the
//    entry exists but holds no stat file;
//  - CutStatLine: a file lies over /proc/<parent>/stat whose line names the
//    main program but ends right after the name.
// (As root a permission or hidepid setting would hide nothing, so these
// mounts are the honest way to make the lookup fail.) A lookup that fails
// answers "not the main program": the child is restarted, the parent lives
// on, and the failure is logged at Debug.
TEST_P(UnreadableParentTest, LetsTheChildRestart) {
  const int restart = RestartCode();
  if (kMainExe.size() > 15) GTEST_SKIP() << "a MAIN_EXE longer than a command name never matches a parent";
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignal(restart), Action::Exit(6)});
  const std::string parentPath = writeParent(box, "\"$@\"\nexit $?\n");
  ASSERT_FALSE(parentPath.empty());
  SpawnOptions options = box.SupervisorOptions();
  options.argv.insert(options.argv.begin(), parentPath);
  if (GetParam() == Unreadable::HiddenEntry) {
    options.mounts = {{"tmpfs", "/proc/self", "tmpfs", 0, "size=4k"}};
  } else {
    const std::string cut = box.Path("parent/stat");
    ASSERT_FALSE(base::WriteFile(cut, "1 (" + std::string(kMainExe) + ")\n", 0644));
    options.mounts = {{cut, "/proc/self/stat", "", MS_BIND, ""}};
  }
  E2E_START_IN_NAMESPACE(parent, options);

  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  const RunRecord first = box.Record(1);
  ASSERT_GT(first.pid, 0);
  Process supervisor = Process::Adopt(first.ppid, box.Root());
  ASSERT_EQ(ParentOf(supervisor.Pid()), parent.Pid()) << "the supervisor is not the parent script's child";
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  E2E_ASSERT_ENDS(parentEnd, parent, kEndTimeout);

  EXPECT_EQ(*parentEnd, ProcessEnd::Exited(6)) << "the parent was killed instead of the child restarted";
  EXPECT_EQ(box.Runs(), 2);
  const std::vector<std::string> lines = box.StdoutLines();
  EXPECT_EQ(CountLogLines(lines, "Info", "exit code: 6"), 1) << box.Stdout();
  const std::string statPath = "/proc/" + std::to_string(parent.Pid()) + "/stat";
  EXPECT_TRUE(anyLine(box.Stdout(), std::to_string(supervisor.Pid()) + "|", "|Debug|startup|ps.FindProcess: "))
      << box.Stdout();
  EXPECT_TRUE(anyLine(box.Stdout(), std::to_string(supervisor.Pid()) + "|", statPath)) << box.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Entries, UnreadableParentTest,
                         ::testing::Values(Unreadable::HiddenEntry, Unreadable::CutStatLine),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// --- its own executable ----------------------------------------------------------------------

// With an empty file system over /proc the supervisor cannot read
// /proc/self/exe, so it does not know its directory: a Fatal line through
// the default logger (category "app"), status 2, no child and no
// directory made anywhere. (The stack walk, too, reads the program through
// /proc/self/exe: with libbacktrace the line carries no call stack here,
// and without it the frames are addresses in the program.)
TEST(OwnExecutable, OutOfSightIsFatalWithStatusTwo) {
  if (UnderEmulator()) {
    GTEST_SKIP() << "the emulator answers /proc/self/exe from its own record of the program it runs, without /proc";
  }
  Sandbox box;
  box.WriteFakeMain({Action::Exit(0)});
  SpawnOptions options = box.SupervisorOptions();
  options.mounts = {{"tmpfs", "/proc", "tmpfs", 0, "size=4k"}};
  E2E_START_IN_NAMESPACE(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(2));
  EXPECT_EQ(box.Runs(), 0);
  EXPECT_FALSE(fs::exists(box.AppDir() + "/data")) << "a directory was made before the base directory was known";
  EXPECT_TRUE(fs::is_empty(box.Elsewhere())) << "something was made in the working directory";
  const std::string fatal = std::to_string(supervisor.Pid()) + "|";
  EXPECT_TRUE(anyLine(box.Stdout(), fatal, "|Fatal|app|")) << box.Stdout();
  EXPECT_TRUE(anyLine(box.Stdout(), fatal, "/proc/self/exe")) << box.Stdout();
  EXPECT_TRUE(anyLine(box.Stderr(), fatal, "|Fatal|app|")) << box.Stderr();
  EXPECT_EQ(box.Stdout().find("|startup|"), std::string::npos) << "the supervisor logger was used\n" << box.Stdout();
}

// --- a console nobody reads ---------------------------------------------------------------------

// Standard output is a pipe whose reading end is closed, as when the
// journal or a terminal goes away: every console line fails to be written
// (a SIGPIPE, by default, would end the supervisor). The child is still
// restarted and its status passed on, and the log file still gets its line.
TEST(BrokenPipe, OnStandardOutputLeavesTheChildSupervised) {
  const int restart = RestartCode();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(restart), Action::Exit(7)});
  SpawnOptions options = box.SupervisorOptions();
  options.stdoutBroken = true;
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(7));
  EXPECT_EQ(box.Runs(), 2);
  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  EXPECT_EQ(CountLogLines(Lines(file), "Info", "exit code: 7"), 1) << file;
}

// --- a long quiet wait --------------------------------------------------------------------------

std::map<pid_t, long> wakeUps(pid_t pid) {
  std::map<pid_t, long> switches;
  for (pid_t tid : ThreadsOf(pid)) switches[tid] = StatusNumber(StatusOf(pid, tid), "voluntary_ctxt_switches");
  return switches;
}

// While the child runs, nothing is due: no thread of the supervisor may
// wake up (no polling, no timer), which would cost a battery-powered
// device power for nothing.
TEST(Idle, NoThreadWakesWhileTheChildRuns) {
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignal(0)});
  E2E_START(supervisor, box.SupervisorOptions());
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  SleepFor(milliseconds(500));

  const std::map<pid_t, long> before = wakeUps(supervisor.Pid());
  SleepFor(milliseconds(5'000));
  const std::map<pid_t, long> after = wakeUps(supervisor.Pid());
  ASSERT_FALSE(before.empty());
  for (const auto& [tid, n] : before) EXPECT_GE(n, 0) << "thread " << tid;
  ASSERT_EQ(after.size(), before.size()) << "threads came or went";
  int woken = 0;
  for (const auto& [tid, n] : before) woken += after.count(tid) && after.at(tid) == n ? 0 : 1;
  std::printf("idle: %zu threads of the supervisor, %d woke in 5 s\n", before.size(), woken);
  // ThreadSanitizer's runtime has a thread of its own in the supervisor that
  // wakes every 100 ms; one thread that wakes is allowed there.
  EXPECT_LE(woken, kThreadSanitizer ? 1 : 0)
      << "thread -> voluntary context switches, 5 s apart: " << ::testing::PrintToString(before) << " then "
      << ::testing::PrintToString(after);

  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
}

}  // namespace
}  // namespace startup::e2e
