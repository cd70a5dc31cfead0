// The library in a forked child. A child of a process whose loggers are
// open logs through them, opens and closes them and ends through log::Exit:
// every line it logged reaches the file, with its own pid. What the parent
// had logged by the fork is written by the parent alone, once, whether it
// was still queued or gathered in a target then. Each case runs in a child
// process that is killed should it hang, and so is every process it forks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "startup/log/exit.hpp"
#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"
#include "support/numbered_lines.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

// A forked child of a process with threads starts a thread of its own here
// (its dispatcher), which ThreadSanitizer refuses unless told otherwise.
#if defined(__SANITIZE_THREAD__)
#define STARTUP_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STARTUP_TEST_TSAN 1
#endif
#endif
#ifdef STARTUP_TEST_TSAN
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

// AddressSanitizer's allocator locks itself around fork only from LLVM 18
// on (GCC's copy of it: not known to), unlike the C library's malloc.
#if defined(__SANITIZE_ADDRESS__)
#define STARTUP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STARTUP_TEST_ASAN 1
#endif
#endif
#if defined(STARTUP_TEST_ASAN) && !(defined(__clang__) && __clang_major__ >= 18)
constexpr bool kAllocatorSurvivesFork = false;
#else
constexpr bool kAllocatorSurvivesFork = true;
#endif

namespace startup::log {
namespace {

using testing::ChildResult;
using testing::HowItEnded;

// How long a test's child may run, and a process it forks, before it
// counts as hung.
constexpr std::chrono::seconds kHang{30};
constexpr std::chrono::seconds kForkedHang{10};

constexpr int kParentLines = 1000;
constexpr int kChildLines = 100;

// A target that takes its time over the first batch of each opening and
// then over every line, so that the lines logged meanwhile wait in the
// queue when the process forks.
class SlowTarget final : public FilteredTarget {
  base::Error openOutput(const WriterPtr&) override {
    first_ = true;
    return {};
  }
  void write(std::span<const Entry* const> entries) override {
    if (std::exchange(first_, false)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::microseconds(20) * entries.size());
  }
  bool first_ = true;
};

// A logger whose lines go, after a slow target, to the file at path; the
// file target gathers lines and writes them at once.
std::unique_ptr<Logger> fileLogger(const std::string& path, bool sync) {
  auto file = NewFileTarget();
  file->FileName = path;
  file->DisableSymlink = true;
  auto l = testing::QuietLogger({std::make_shared<SlowTarget>(), file});
  if (sync) l->Sync();
  return l;
}

// Forks a process that ends with what body gives (unless body ends it),
// and waits for it, killing it after kForkedHang.
ChildResult forkAndWait(const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return {};
  return testing::WaitForChildWithin(pid, kForkedHang);
}

// Lines "<who> <n> <pid>": the process pid logged its n-th line.
void logNumbered(Logger& l, const std::string& who, int from, int count) {
  for (int i = from; i < from + count; ++i) l.Info(who, " ", i, " ", static_cast<int>(getpid()));
}

// The lines of a file, each checked against what was logged: every line
// "<who> <n> <pid>" must appear once, in a line that carries pid, and
// nothing else may appear.
class Tally {
 public:
  explicit Tally(const std::string& path) {
    std::istringstream in(testing::ReadText(path).value_or(""));
    for (std::string line; std::getline(in, line);) {
      const std::string message(testing::MessageOf(line));
      const std::string linePid = line.substr(0, line.find('|'));
      if (message.substr(message.rfind(' ') + 1) != linePid) problems_ += "pid differs: " + line + "\n";
      ++seen_[message.substr(0, message.rfind(' '))];
    }
  }
  // Expects "<who> 0" to "<who> <count - 1>" once each.
  void Expect(const std::string& who, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string key = who + " " + std::to_string(i);
      const auto it = seen_.find(key);
      const int n = it == seen_.end() ? 0 : it->second;
      if (n != 1) problems_ += key + " appears " + std::to_string(n) + " times\n";
      if (it != seen_.end()) seen_.erase(it);
    }
  }
  // Every problem found, and every line not expected; empty when none.
  std::string Problems() const {
    std::string all = problems_;
    for (const auto& [message, n] : seen_) all += "unexpected: " + message + "\n";
    return all;
  }

 private:
  std::map<std::string, int> seen_;
  std::string problems_;
};

// What the forked child does with the logger it inherited.
enum class InChild {
  LogAndClose,      // logs, closes
  LogAndExit,       // logs, ends through log::Exit
  OpenLogAndClose,  // the parent closed the logger before the fork
  ForkLogAndClose,  // forks again at once; the grandchild logs and closes
};

struct ForkCase {
  const char* name;
  bool sync;
  InChild what;
};
void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.name; }

class ForkTest : public ::testing::TestWithParam<ForkCase> {};

// The parent logs kParentLines (most still unwritten when it forks),
// forks, logs as many again and closes; the child logs kChildLines as the
// case says. Every line is in the file once, with the pid that logged it.
TEST_P(ForkTest, EveryLineReachesTheFileOnce) {
  const ForkCase& c = GetParam();
  testing::TempDir tmp;
  const std::string path = tmp / "app.log";
  const ChildResult r = testing::RunInChildWithin(
      [&] {
        auto l = fileLogger(path, c.sync);
        logNumbered(*l, "parent", 0, kParentLines);
        if (c.what == InChild::OpenLogAndClose) l->Close();
        const ChildResult child = forkAndWait([&]() -> int {
          switch (c.what) {
            case InChild::LogAndClose: logNumbered(*l, "child", 0, kChildLines); break;
            case InChild::LogAndExit: logNumbered(*l, "child", 0, kChildLines); Exit(0);
            case InChild::OpenLogAndClose:
              if (base::Error err = l->Open()) std::printf("open in the child: %s\n", err.Text().c_str());
              logNumbered(*l, "child", 0, kChildLines);
              break;
            case InChild::ForkLogAndClose: {
              const ChildResult grandchild = forkAndWait([&] {
                logNumbered(*l, "child", 0, kChildLines);
                l->Close();
                return 0;
              });
              if (grandchild.status != 0) std::printf("grandchild: %s\n", HowItEnded(grandchild).c_str());
              return grandchild.status;
            }
          }
          l->Close();
          return 0;
        });
        if (child.status != 0) std::printf("child: %s\n", HowItEnded(child).c_str());
        if (!l->Core().IsOpen()) l->Open();
        logNumbered(*l, "parent", kParentLines, kParentLines);
        l->Close();
        Tally tally(path);
        tally.Expect("parent", 2 * kParentLines);
        tally.Expect("child", kChildLines);
        std::printf("problems:\n%s", tally.Problems().c_str());
        return child.status == 0 && tally.Problems().empty() ? 0 : 1;
      },
      kHang);
  EXPECT_EQ(r.status, 0) << HowItEnded(r);
}

const ForkCase kForkCases[] = {
    {"QueuedLogAndClose", false, InChild::LogAndClose},
    {"SyncLogAndClose", true, InChild::LogAndClose},
    {"QueuedLogAndExit", false, InChild::LogAndExit},
    {"SyncLogAndExit", true, InChild::LogAndExit},
    {"QueuedClosedBeforeTheFork", false, InChild::OpenLogAndClose},
    {"SyncClosedBeforeTheFork", true, InChild::OpenLogAndClose},
    {"QueuedGrandchild", false, InChild::ForkLogAndClose},
    {"SyncGrandchild", true, InChild::ForkLogAndClose},
};

INSTANTIATE_TEST_SUITE_P(Fork, ForkTest, ::testing::ValuesIn(kForkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A target that takes a millisecond over each line in the process that
// made it, and no time in a forked child: the lines the parent logged
// before a fork wait in its queue while the child logs.
class SlowInTheParent final : public FilteredTarget {
  base::Error openOutput(const WriterPtr&) override { return {}; }
  void write(std::span<const Entry* const> entries) override {
    if (getpid() == parent_) std::this_thread::sleep_for(std::chrono::milliseconds(30) * entries.size());
  }
  const pid_t parent_ = getpid();
};

// The parent logs kChildLines (most still queued behind a target slow in
// the parent), forks, and the child logs at once: on the file they share,
// every line the parent logged before the fork comes before the child's
// first.
constexpr int kForkOrderLines = 3;
class ForkOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(ForkOrderTest, LinesLoggedBeforeTheForkComeFirst) {
  testing::TempDir tmp;
  const std::string path = tmp / "app.log";
  const ChildResult r = testing::RunInChildWithin(
      [&] {
        auto file = NewFileTarget();
        file->FileName = path;
        file->DisableSymlink = true;
        auto l = testing::QuietLogger({std::make_shared<SlowInTheParent>(), file});
        if (GetParam()) l->Sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the dispatcher rests
        logNumbered(*l, "parent", 0, kForkOrderLines);
        const ChildResult child = forkAndWait([&] {
          logNumbered(*l, "child", 0, kChildLines);
          l->Close();
          return 0;
        });
        l->Close();
        std::istringstream in(testing::ReadText(path).value_or(""));
        int parentLines = 0, line = 0, firstChild = -1;
        for (std::string text; std::getline(in, text); ++line) {
          const std::string message(testing::MessageOf(text));
          if (message.starts_with("parent ")) ++parentLines;
          if (message.starts_with("child ") && firstChild < 0) firstChild = line;
        }
        std::printf("parent lines %d, the child's first at line %d\n", parentLines, firstChild);
        return child.status == 0 && parentLines == kForkOrderLines && firstChild == kForkOrderLines ? 0 : 1;
      },
      kHang);
  EXPECT_EQ(r.status, 0) << HowItEnded(r);
}

INSTANTIATE_TEST_SUITE_P(Fork, ForkOrderTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Sync" : "Queued"); });

// Another thread logs all along while the process forks again and again,
// so that a fork meets it (and the dispatcher) at any point of a call: each
// child logs, then closes or ends through log::Exit; nothing hangs, and
// every line is in the file once.
TEST(Fork, WhileAnotherThreadLogs) {
  if (!kAllocatorSurvivesFork) {
    // The thread that logs allocates all along; should it hold the
    // allocator's lock at a fork, the child waits for it for good.
    GTEST_SKIP() << "this AddressSanitizer's allocator does not lock itself around fork";
  }
  constexpr int kForks = 10;
  constexpr int kLinesPerChild = 20;
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "synchronous" : "queued");
    testing::TempDir tmp;
    const std::string path = tmp / "app.log";
    const ChildResult r = testing::RunInChildWithin(
        [&] {
          auto l = fileLogger(path, sync);
          std::atomic<bool> stop{false};
          int logged = 0;
          std::thread writer([&] {
            for (; !stop.load() || logged < kParentLines; ++logged) logNumbered(*l, "parent", logged, 1);
          });
          int failed = 0;
          for (int k = 0; k < kForks; ++k) {
            const ChildResult child = forkAndWait([&]() -> int {
              logNumbered(*l, "child" + std::to_string(k), 0, kLinesPerChild);
              if (k % 2 == 1) Exit(0);
              l->Close();
              return 0;
            });
            if (child.status != 0) {
              ++failed;
              std::printf("child %d: %s\n", k, HowItEnded(child).c_str());
              break;
            }
          }
          stop = true;
          writer.join();
          l->Close();
          Tally tally(path);
          tally.Expect("parent", logged);
          for (int k = 0; k < kForks; ++k) tally.Expect("child" + std::to_string(k), kLinesPerChild);
          std::printf("problems:\n%s", tally.Problems().c_str());
          return failed == 0 && tally.Problems().empty() ? 0 : 1;
        },
        kHang);
    EXPECT_EQ(r.status, 0) << HowItEnded(r);
  }
}

// A target that forks (to run a helper, say) on the dispatcher, and a
// value whose String() forks while its message is built: the library
// cannot hold itself for that fork, and must not wait for itself. The
// child only ends; the parent goes on logging.
TEST(Fork, FromInsideTheLibraryDoesNotWaitForItself) {
  class ForkingTarget final : public FilteredTarget {
    base::Error openOutput(const WriterPtr&) override { return {}; }
    void write(std::span<const Entry* const> entries) override {
      for (const Entry* e : entries) {
        if (e->Message == "fork here") forkAndWait([] { return 0; });
      }
    }
  };
  struct Forking {
    std::string String() const {
      return forkAndWait([] { return 0; }).status == 0 ? "forked" : "failed";
    }
  };
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "synchronous" : "queued");
    const ChildResult r = testing::RunInChildWithin(
        [&] {
          auto rec = std::make_shared<testing::RecordingTarget>();
          auto l = testing::QuietLogger({std::make_shared<ForkingTarget>(), rec});
          if (sync) l->Sync();
          l->Info("fork here");
          l->Info("value ", Forking{});
          l->Info("after");
          l->Close();
          for (const auto& record : rec->Records()) std::printf("recorded %s\n", record.message.c_str());
          return 0;
        },
        kHang);
    EXPECT_EQ(r.status, 0) << HowItEnded(r);
    EXPECT_NE(r.output.find("recorded fork here\nrecorded value forked\nrecorded after\n"), std::string::npos)
        << r.output;
  }
}

// Fork handlers of the program that log, registered before the library's
// own: the one run before the fork and the parent's run while the library
// holds itself for the fork, so their lines go to standard error rather
// than wait for it; the child's runs once the library is the child's.
Logger* handlerLogger = nullptr;

TEST(Fork, AForkHandlerOfTheProgramThatLogsDoesNotWait) {
  const ChildResult r = testing::RunInChildWithin(
      [] {
        pthread_atfork([] { handlerLogger->Info("handler before"); }, [] { handlerLogger->Info("handler parent"); },
                       [] { handlerLogger->Info("handler child"); });
        auto rec = std::make_shared<testing::RecordingTarget>();
        auto l = testing::QuietLogger({rec});
        handlerLogger = l.get();
        const ChildResult child = forkAndWait([&] {
          l->Close();
          return 0;
        });
        std::printf("child: %s\n", HowItEnded(child).c_str());
        l->Info("after");
        l->Close();
        for (const auto& record : rec->Records()) std::printf("recorded %s\n", record.message.c_str());
        return child.status;
      },
      kHang);
  EXPECT_EQ(r.status, 0) << HowItEnded(r);
  EXPECT_NE(r.output.find("recorded after\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace startup::log
