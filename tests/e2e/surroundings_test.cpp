// The supervisor in the surroundings a device really gives: standard
// streams closed when it starts, a data directory that another user can
// write (a umask of 000, or data/ made beforehand by someone else) and
// plants or swaps links in, a console whose reader never reads, and a
// terminal that goes away.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/log_day.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"
#include "support/subprocess.hpp"

namespace startup::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Whether every line of text is one the supervisor pid logged.
bool onlySupervisorLines(const std::string& text, pid_t pid) {
  for (const std::string& line : Lines(text)) {
    if (!line.starts_with(std::to_string(pid) + "|") || line.find("|startup|") == std::string::npos) return false;
  }
  return true;
}

// The content of path when it is a plain file, else "": a FIFO is never
// opened (that would let a writer blocked on it go on).
std::string plainFileContent(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return base::ReadFile(path).value;
}

// --- standard streams closed at the start -------------------------------------------

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};
void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedStreamsTest : public ::testing::TestWithParam<ClosedCase> {};

// Started as `startup <&- >&-` (or with standard error closed, or all
// three), the supervisor must not give a standard stream's number to a
// descriptor of its own: the console would write into it, and what a
// standard stream carries would land there (a log file, a pipe). The
// closed streams are opened on /dev/null, for the supervisor and its
// child, and the child is supervised as usual: its status is passed on,
// it is sent no signal, and the log file holds only the supervisor's lines.
TEST_P(ClosedStreamsTest, AreOpenedOnDevNullAndTheChildIsSupervised) {
  const ClosedCase& c = GetParam();
  Sandbox box;
  box.WriteFakeMain({Action::Shell("sleep 1", 7)});
  SpawnOptions options = box.SupervisorOptions();
  options.closedStreams = c.closed;
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  EXPECT_EQ(*end, ProcessEnd::Exited(7)) << box.Stdout() << box.Stderr();
  ASSERT_EQ(box.Runs(), 1);
  const RunRecord run = box.Record(1);
  for (int fd : c.closed) {
    ASSERT_TRUE(run.fds.count(fd)) << "the child has no descriptor " << fd;
    EXPECT_EQ(run.fds.at(fd), "/dev/null") << "descriptor " << fd;
  }
  EXPECT_TRUE(box.SignalsOf(1).empty());
  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  EXPECT_EQ(CountLogLines(Lines(file), "Info", "exit code: 7"), 1) << file;
  EXPECT_TRUE(onlySupervisorLines(file, supervisor.Pid())) << file;
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamsTest,
                         ::testing::Values(ClosedCase{"InputAndOutput", {0, 1}}, ClosedCase{"Error", {2}},
                                           ClosedCase{"All", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- links and FIFOs planted by another user ----------------------------------------

// Runs plant as the user nobody, in a child process; false when it failed.
bool asNobody(const std::function<bool()>& plant) {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return false;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && plant();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Plant { PidFileLink, PidFileFifo, LogFileLink, LogFileHardLink, LogFileFifo };
const char* nameOf(Plant p) {
  switch (p) {
    case Plant::PidFileLink: return "PidFileLink";
    case Plant::PidFileFifo: return "PidFileFifo";
    case Plant::LogFileLink: return "LogFileLink";
    case Plant::LogFileHardLink: return "LogFileHardLink";
    case Plant::LogFileFifo: return "LogFileFifo";
  }
  return "Unknown";
}
void PrintTo(Plant p, std::ostream* out) { *out << nameOf(p); }

class PlantedTest : public ::testing::TestWithParam<Plant> {};

// An integrator shipped data/ writable by others, and the user nobody
// planted something at the name of the pid file or of the day's log file:
// a link to a file only root may write, a hard link to a file of its own,
// or a FIFO that nobody reads. The supervisor (root) must neither write
// through any of them nor block on one: the pid file replaces what stands
// at its name, a log file that is not a plain file of its own is a failed
// creation (reported on standard error; the console goes on), and the
// child is supervised as usual.
TEST_P(PlantedTest, IsNeitherWrittenThroughNorWaitedOn) {
  const Plant plant = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody here";
  Sandbox box;
  const Day day;
  fs::permissions(box.Root(), static_cast<fs::perms>(0711));
  for (const char* dir : {"data", "data/pid", "data/logs"}) {
    fs::create_directory(box.AppDir() + "/" + dir);
    fs::permissions(box.AppDir() + "/" + dir, static_cast<fs::perms>(0777));
  }
  const std::string secret = box.Path("secret");
  ASSERT_FALSE(base::WriteFile(secret, "root only\n", 0600));
  const std::string owned = box.Path("nobodys");
  ASSERT_FALSE(base::WriteFile(owned, "nobody's own\n", 0644));
  ASSERT_EQ(chown(owned.c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
  const std::string logFile = dayFile(box, day.Date());
  const std::string pidFile = box.PidFile();
  const bool planted = asNobody([&] {
    switch (plant) {
      case Plant::PidFileLink: return symlink(secret.c_str(), pidFile.c_str()) == 0;
      case Plant::PidFileFifo: return mkfifo(pidFile.c_str(), 0666) == 0;
      case Plant::LogFileLink: return symlink(secret.c_str(), logFile.c_str()) == 0;
      case Plant::LogFileHardLink: return link(owned.c_str(), logFile.c_str()) == 0;
      case Plant::LogFileFifo: return mkfifo(logFile.c_str(), 0666) == 0;
    }
    return false;
  });
  ASSERT_TRUE(planted) << "nobody could not plant " << nameOf(plant);

  box.WriteFakeMain({Action::AwaitSignal(3)});
  E2E_START(supervisor, inZone(box.SupervisorOptions()));
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  const pid_t child = box.Record(1).pid;
  EXPECT_TRUE(WaitUntil(kPromptly, [&] { return plainFileContent(pidFile) == std::to_string(child); }))
      << "the pid file does not hold the child's pid";
  // The child ends with 3; the supervisor logs that (to the log file too)
  // and passes it on.
  ASSERT_EQ(kill(child, SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  EXPECT_EQ(base::ReadFile(secret).value, "root only\n");
  EXPECT_EQ(base::ReadFile(owned).value, "nobody's own\n");
  struct stat st {};
  ASSERT_EQ(lstat(pidFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the pid file is no plain file";
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", "exit code: 3"), 1) << box.Stdout();
  const bool logFilePlanted = plant != Plant::PidFileLink && plant != Plant::PidFileFifo;
  if (logFilePlanted) {
    EXPECT_NE(box.Stderr().find("FileTarget was unable to create a log file: "), std::string::npos) << box.Stderr();
    EXPECT_NE(box.Stderr().find(logFile), std::string::npos) << box.Stderr();
  } else {
    EXPECT_EQ(CountLogLines(Lines(base::ReadFile(logFile).value), "Info", "exit code: 3"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedTest,
                         ::testing::Values(Plant::PidFileLink, Plant::PidFileFifo, Plant::LogFileLink,
                                           Plant::LogFileHardLink, Plant::LogFileFifo),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// --- links in place of data/logs and data/pid --------------------------------------

enum class DirLink { NobodysLogs, NobodysPid, RootsLogPartition };
const char* nameOf(DirLink l) {
  switch (l) {
    case DirLink::NobodysLogs: return "NobodysLogs";
    case DirLink::NobodysPid: return "NobodysPid";
    case DirLink::RootsLogPartition: return "RootsLogPartition";
  }
  return "Unknown";
}
void PrintTo(DirLink l, std::ostream* out) { *out << nameOf(l); }

class DirectoryLinkTest : public ::testing::TestWithParam<DirLink> {};

// data/ belongs to the user nobody, who puts a link to a directory only
// root may write in place of data/logs or data/pid: the supervisor (root)
// makes nothing there, says why, and supervises the child. A link that root
// put at data/logs (a log partition) is followed: the log file goes there,
// and the old files there are trimmed to the count at the start.
TEST_P(DirectoryLinkTest, IsFollowedOnlyWhenRootOrTheSupervisorsUserMadeIt) {
  const DirLink which = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  Sandbox box;
  const Day day;
  fs::permissions(box.Root(), static_cast<fs::perms>(0711));
  const std::string data = box.AppDir() + "/data";
  fs::create_directory(data);
  ASSERT_EQ(chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string elsewhere = box.Path("elsewhere");
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, static_cast<fs::perms>(0700));
  ASSERT_FALSE(base::WriteFile(elsewhere + "/kept", "root's\n", 0600));
  std::vector<std::string> old;  // 40 files of the supervisor's naming, oldest first
  for (int i = 0; i < 40; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/startup_2020%02d%02d.log", 1 + i / 28, 1 + i % 28);
    old.push_back(elsewhere + name);
    ASSERT_FALSE(base::WriteFile(old.back(), "old\n", 0644));
    const std::time_t t = 1577836800 + i * 86400;
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.back().c_str(), times, 0), 0);
  }
  const std::string at = data + (which == DirLink::NobodysPid ? "/pid" : "/logs");
  if (which == DirLink::RootsLogPartition) {
    ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
  } else {
    ASSERT_TRUE(asNobody([&] { return symlink(elsewhere.c_str(), at.c_str()) == 0; }));
  }

  box.WriteFakeMain({Action::Exit(3)});
  E2E_START(supervisor, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3)) << box.Stdout() << box.Stderr();
  E2E_SKIP_IF_THE_DAY_CHANGED(day);
  EXPECT_EQ(CountLogLines(box.StdoutLines(), "Info", "exit code: 3"), 1) << box.Stdout();

  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(elsewhere)) there.push_back(e.path().string());
  std::sort(there.begin(), there.end());
  const std::string refused = "a link owned by user " + std::to_string(nobody->pw_uid) + ", not followed";
  switch (which) {
    case DirLink::NobodysLogs:
    case DirLink::NobodysPid: {
      std::vector<std::string> before = old;
      before.push_back(elsewhere + "/kept");
      std::sort(before.begin(), before.end());
      EXPECT_EQ(there, before) << "something was made, replaced or deleted through nobody's link";
      const std::string said = which == DirLink::NobodysLogs ? box.Stderr() : box.Stdout();
      EXPECT_NE(said.find("open " + at + ": " + refused), std::string::npos) << said;
      if (which == DirLink::NobodysPid) {
        EXPECT_TRUE(HasLogLineStartingWith(box.StdoutLines(), "pid file not written: ")) << box.Stdout();
      }
      break;
    }
    case DirLink::RootsLogPartition: {
      const std::string today = elsewhere + "/startup_" + day.Date() + ".log";
      EXPECT_EQ(CountLogLines(Lines(base::ReadFile(today).value), "Info", "exit code: 3"), 1);
      std::vector<std::string> want(old.begin() + 10, old.end());  // the 30 newest, and today's
      want.push_back(elsewhere + "/kept");
      want.push_back(elsewhere + "/startup_latest.log");
      want.push_back(today);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(there, want);
      EXPECT_EQ(box.Stderr(), "");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, DirectoryLinkTest,
                         ::testing::Values(DirLink::NobodysLogs, DirLink::NobodysPid, DirLink::RootsLogPartition),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// --- links swapped while the pid file is written -----------------------------------

// A process of the user nobody that exchanges two names in a directory
// (renameat2 with RENAME_EXCHANGE: both names stay, each at the other's
// place) when asked: once, or as fast as it can until asked again.
class NobodysSwaps {
 public:
  NobodysSwaps(const std::string& dir, std::string first, std::string second) {
    const passwd* pw = getpwnam("nobody");
    int pair[2];
    if (pw == nullptr || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    base::Fd mine(pair[0]), its(pair[1]);
    pid_ = fork();
    if (pid_ == 0) {
      mine.Close();
      const bool nobody = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
      const base::Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!nobody || !d) _exit(1);
      serve(its.Get(), d.Get(), first.c_str(), second.c_str());
      _exit(0);
    }
    if (pid_ > 0) sock_ = std::move(mine);
  }
  ~NobodysSwaps() {
    sock_.Close();
    if (pid_ > 0) startup::testing::WaitForChildWithin(pid_, kPromptly);
  }
  NobodysSwaps(const NobodysSwaps&) = delete;
  NobodysSwaps& operator=(const NobodysSwaps&) = delete;

  bool Started() const { return static_cast<bool>(sock_); }
  // One exchange; false when it failed.
  bool Once() { return ask('s'); }
  // Exchanges as fast as it can until Stop, which gives whether all worked.
  void Start() { (void)base::WriteAll(sock_.Get(), "f"); }
  bool Stop() { return ask('x'); }

 private:
  static bool exchange(int dir, const char* first, const char* second) {
    return renameat2(dir, first, dir, second, RENAME_EXCHANGE) == 0;
  }
  // 's': one exchange; 'f': exchanges until the next byte comes ('x');
  // each answered '1' when every exchange worked, else '0'.
  static void serve(int sock, int dir, const char* first, const char* second) {
    for (char c; read(sock, &c, 1) == 1;) {
      bool ok = true;
      if (c == 's') ok = exchange(dir, first, second);
      if (c == 'f') {
        pollfd p{sock, POLLIN, 0};
        for (long n = 1;; ++n) {
          ok = exchange(dir, first, second) && ok;
          if (n % 64 == 0 && poll(&p, 1, 0) > 0) break;
        }
      }
      if (c != 'x' && write(sock, ok ? "1" : "0", 1) != 1) return;
    }
  }
  bool ask(char c) {
    char answer = 0;
    return sock_ && write(sock_.Get(), &c, 1) == 1 && read(sock_.Get(), &answer, 1) == 1 && answer == '1';
  }

  pid_t pid_ = -1;
  base::Fd sock_;
};

// Traces the main thread of process pid (root may trace any process) and
// calls swap at the end of each of its system calls whose first path
// argument is a name ending in name: whatever a call looks at there, the
// next call finds the other thing. Now and then it swaps between looks
// too, so that the first look of one walk finds one thing and of another
// walk the other. Until Stop, which lets the thread go. Nothing else may
// wait for pid meanwhile: a wait would take the stops.
class SwapAfterEachLook {
 public:
  SwapAfterEachLook(pid_t pid, std::string name, std::function<bool()> swap)
      : pid_(pid), name_(std::move(name)), swap_(std::move(swap)), thread_([this] { trace(); }) {
    std::unique_lock lock(mu_);
    attached_.wait(lock, [&] { return attachErr_ >= 0; });
  }
  ~SwapAfterEachLook() { Stop(); }
  SwapAfterEachLook(const SwapAfterEachLook&) = delete;
  SwapAfterEachLook& operator=(const SwapAfterEachLook&) = delete;

  // 0 when tracing, else why not (errno).
  int AttachError() const { return attachErr_; }
  // Lets the thread go, and waits until it has been.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long Swaps() const { return swaps_; }
  long Calls() const { return calls_; }
  long FailedSwaps() const { return failed_; }

 private:
  // How many calls after a look pass without an exchange but the next
  // look's.
  static constexpr int kQuiet = 4;

  static void* word(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
  void attached(int err) {
    std::lock_guard lock(mu_);
    attachErr_ = err;
    attached_.notify_all();
  }
  // Whether the call about to be made names name in its first path
  // argument (the second argument of the *at calls, the first otherwise).
  bool names(const __ptrace_syscall_info& info) const {
    for (int arg : {1, 0}) {
      char text[256] = {};
      iovec local{text, sizeof text - 1};
      iovec remote{word(info.entry.args[arg]), sizeof text - 1};
      if (process_vm_readv(pid_, &local, 1, &remote, 1, 0) <= 0) continue;
      const std::string_view path(text);
      if (path == name_ || path.ends_with("/" + name_)) return true;
    }
    return false;
  }
  // The next stop of the thread; false once it is gone. Asks for a stop
  // once Stop was called, so that it is let go even while it waits. Looks
  // often right after a stop (calls come in bursts), seldom while the
  // thread waits.
  bool nextStop(int& status) {
    std::chrono::microseconds pause(10);
    for (bool interrupted = false;;) {
      const pid_t got = waitpid(pid_, &status, __WALL | WNOHANG);
      if (got == pid_) return WIFSTOPPED(status);
      if (got < 0 && errno != EINTR) return false;
      if (stop_ && !interrupted) interrupted = ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(2'000));
    }
  }
  void trace() {
    if (ptrace(PTRACE_SEIZE, pid_, nullptr, word(PTRACE_O_TRACESYSGOOD)) != 0 ||
        ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) {
      attached(errno);
      return;
    }
    attached(0);
    bool looked = false;
    int sinceLook = 0;
    std::minstd_rand random(1);
    for (int status = 0; nextStop(status);) {
      std::uintptr_t pass = 0;
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, word(sizeof info), &info) <= 0) {
        } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          looked = names(info);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
          ++calls_;
          sinceLook = looked ? 0 : sinceLook + 1;
          // Between looks, now and then: which of the two a look finds
          // first changes from one write to the next.
          if (std::exchange(looked, false) || (sinceLook > kQuiet && random() % 8 == 0)) {
            ++swaps_;
            if (!swap_()) ++failed_;
          }
        }
      } else if (status >> 16 != PTRACE_EVENT_STOP) {
        pass = WSTOPSIG(status);  // a signal for the thread
      }
      if (stop_) {
        ptrace(PTRACE_DETACH, pid_, nullptr, word(pass));
        return;
      }
      ptrace(PTRACE_SYSCALL, pid_, nullptr, word(pass));
    }
  }

  const pid_t pid_;
  const std::string name_;
  const std::function<bool()> swap_;
  std::mutex mu_;
  std::condition_variable attached_;
  int attachErr_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0}, failed_{0}, calls_{0};
  std::thread thread_;
};

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// data/ is root's and writable by every user, and data/pid is a link root
// made to a directory only root may write. The user nobody makes a link of
// its own to another such directory and exchanges it with root's link
// again and again while the supervisor (root) restarts its child and
// writes the pid file at each start: after each system call of the
// supervisor that looks at data/pid (where the test may trace it), or
// else as fast as it can. Whatever the supervisor checked at data/pid is
// what it follows: nothing is made through nobody's link, and a write
// that found it there is refused.
TEST(LinkSwappedAtThePidFile, NeverRedirectsAWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "links of root and of another user need root";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody here";
  // Bounded by count and by time: each restart takes the supervisor's
  // pause (half a second); a slow machine races for fewer.
  constexpr int kRestarts = 12;
  constexpr milliseconds kRace{20'000};
  Sandbox box;
  fs::permissions(box.Root(), static_cast<fs::perms>(0711));
  const std::string data = box.AppDir() + "/data";
  fs::create_directory(data);
  fs::permissions(data, static_cast<fs::perms>(0777));
  const std::string roots = box.Path("roots"), refused = box.Path("refused");
  for (const std::string& dir : {roots, refused}) {
    fs::create_directory(dir);
    fs::permissions(dir, static_cast<fs::perms>(0700));
  }
  ASSERT_EQ(symlink(roots.c_str(), (data + "/pid").c_str()), 0);
  ASSERT_TRUE(asNobody([&] { return symlink(refused.c_str(), (data + "/theirs").c_str()) == 0; }));
  NobodysSwaps swaps(data, "pid", "theirs");
  ASSERT_TRUE(swaps.Started());
  ASSERT_TRUE(swaps.Once() && swaps.Once()) << "nobody cannot exchange the links";

  std::vector<Action> plan(kRestarts, Action::Exit(RestartCode()));
  plan.push_back(Action::AwaitSignal(3));
  box.WriteFakeMain(plan);
  E2E_START(supervisor, box.SupervisorOptions());
  SwapAfterEachLook tracer(supervisor.Pid(), "pid", [&] { return swaps.Once(); });
  if (tracer.AttachError() != 0) {
    std::printf("the supervisor cannot be traced here (%s): nobody exchanges the links as fast as it can\n",
                std::strerror(tracer.AttachError()));
    swaps.Start();
  }
  box.WaitForReady(kRestarts + 1, kRace);
  tracer.Stop();
  const bool freeSwapsWorked = tracer.AttachError() == 0 || swaps.Stop();
  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  std::printf("%d runs of the child, %ld system calls, %ld exchanges\n", box.Runs(), tracer.Calls(), tracer.Swaps());

  EXPECT_GE(box.Runs(), 2) << "no restart within the bound";
  if (tracer.AttachError() == 0) {
    EXPECT_GT(tracer.Swaps(), 0) << "no look at data/pid was seen";
  }
  EXPECT_EQ(tracer.FailedSwaps(), 0);
  EXPECT_TRUE(freeSwapsWorked);
  EXPECT_EQ(entriesOf(refused), std::vector<std::string>{}) << "written through nobody's link";
  EXPECT_EQ(entriesOf(data), (std::vector<std::string>{"logs", "pid", "theirs"}));
  EXPECT_EQ(*end, ProcessEnd::Exited(0)) << box.Stdout() << box.Stderr();
}

// --- a console whose reader never reads ------------------------------------------------

// A pipe whose reading end the test holds and never reads, filled up. Its
// writing end is blocking, as a pipe a shell hands out is.
struct StuckPipe {
  base::Fd readEnd, writeEnd;
};

base::Result<StuckPipe> stuckPipe() {
  StuckPipe p;
  if (base::Error err = base::Pipe(p.readEnd, p.writeEnd)) return {{}, err};
  const int fd = p.writeEnd.Get();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {std::move(p), {}};
}

// How long the supervisor may take to end once it has nothing left to
// do: the end waits at most about 5 s for a console that takes nothing.
constexpr milliseconds kEndsDespiteTheConsole{10'000};

// Standard output is a full pipe whose reader never reads (a stuck
// journal reader, a stuck "| logger"). The supervisor passes the child's
// status on and ends within the bound, the log file still gets the lines
// that the console could not take, and the pipe is left blocking (the
// child shares it: a non-blocking pipe would give it EAGAIN).
TEST(StuckConsole, LetsTheSupervisorEndWithTheChildsStatus) {
  auto [pipe, err] = stuckPipe();
  ASSERT_FALSE(err) << err.Text();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(3)});
  SpawnOptions options = box.SupervisorOptions();
  options.stdoutDescriptor = pipe.writeEnd.Get();
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForEnd(1)) << box.Stderr();
  const auto childEnded = std::chrono::steady_clock::now();
  E2E_ASSERT_ENDS(end, supervisor, kEndsDespiteTheConsole);
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - childEnded);
  std::printf("stuck console: the supervisor ended %lld ms after its child\n", static_cast<long long>(took.count()));

  EXPECT_EQ(*end, ProcessEnd::Exited(3));
  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  EXPECT_EQ(CountLogLines(Lines(file), "Info", "exit code: 3"), 1) << file;
  EXPECT_EQ(fcntl(pipe.writeEnd.Get(), F_GETFL) & O_NONBLOCK, 0) << "the shared pipe was made non-blocking";
}

// The same console, and a terminate signal: the child gets it at once
// (the console keeps nothing from it), and the supervisor ends with 0
// within the bound.
TEST(StuckConsole, LetsATerminateSignalThroughAndEndTheSupervisor) {
  auto [pipe, err] = stuckPipe();
  ASSERT_FALSE(err) << err.Text();
  Sandbox box;
  box.WriteFakeMain({Action::AwaitSignalAndKeepRunning()});
  SpawnOptions options = box.SupervisorOptions();
  options.stdoutDescriptor = pipe.writeEnd.Get();
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stderr();

  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitUntil(kPromptly, [&] { return !box.SignalsOf(1).empty(); })) << "the child got no signal";
  E2E_ASSERT_ENDS(end, supervisor, kEndsDespiteTheConsole);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  EXPECT_EQ(box.SignalsOf(1), std::vector<std::string>{"TERM"});
  EXPECT_EQ(fcntl(pipe.writeEnd.Get(), F_GETFL) & O_NONBLOCK, 0) << "the shared pipe was made non-blocking";
}

// --- a terminal that goes away ------------------------------------------------------

// The supervisor runs in a session of its own whose controlling terminal is
// a pseudo-terminal (an SSH login, a serial console), and the terminal goes
// away (the master side is closed, as when the connection drops): the
// kernel sends the session leader hangup (and continue). The child gets
// them from the supervisor, and the supervisor goes on supervising: the
// child's exit with a restart code starts it again. (Before, hangup ended
// the supervisor and left the child running unsupervised.)
TEST(Terminal, ThatGoesAwayLeavesTheChildSupervised) {
  base::Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master) << "posix_openpt: " << std::strerror(errno);
  ASSERT_EQ(grantpt(master.Get()), 0);
  ASSERT_EQ(unlockpt(master.Get()), 0);
  const std::string terminal = ptsname(master.Get());
  Sandbox box;
  box.WriteFakeMain({Action::Trap({SIGHUP, SIGCONT}, RestartCode()), Action::AwaitSignal(3)});
  SpawnOptions options = box.SupervisorOptions();
  options.controllingTerminal = terminal;
  E2E_START(supervisor, options);
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();

  master.Close();
  ASSERT_TRUE(WaitUntil(kPromptly,
                        [&] {
                          const std::vector<std::string> got = box.SignalsOf(1);
                          return std::find(got.begin(), got.end(), std::to_string(SIGHUP)) != got.end();
                        }))
      << "the child got no hangup; the supervisor " << (supervisor.Wait(milliseconds(0)) ? "has ended" : "runs") << "\n"
      << box.Stdout();
  ASSERT_FALSE(supervisor.Wait(milliseconds(0))) << "the supervisor ended";
  box.AskToLeave(1);
  EXPECT_TRUE(box.WaitForReady(2)) << "the child was not started again\n" << box.Stdout() << box.Stderr();
  ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
}

}  // namespace
}  // namespace startup::e2e
