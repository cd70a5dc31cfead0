// The logging library under faults: a process killed while it logs, a
// target that cannot write, and many threads logging through rotations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "startup/log/logger.hpp"
#include "startup/log/target_console.hpp"
#include "startup/log/target_file.hpp"
#include "support/numbered_lines.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

using testing::QuietLogger;
using testing::TempDir;

std::shared_ptr<FileTarget> rotatingTarget(const TempDir& dir, std::int64_t maxBytes) {
  auto t = NewFileTarget();
  t->FileName = dir / "app.log";
  t->MaxBytes = maxBytes;
  t->BackupCount = 0;
  return t;
}

// The lines of every log file in dir, oldest file first: the backups by
// their names (which sort by time), then the file being written.
std::vector<std::string> linesOfAllFiles(const TempDir& dir) {
  std::vector<std::string> files;
  for (const auto& f : testing::RegularFiles(dir.Path())) {
    if (f != "app.log" && f.rfind("app.log.", 0) == 0) files.push_back(f);
  }
  files.push_back("app.log");
  std::vector<std::string> lines;
  for (const auto& f : files) {
    const std::string text = testing::ReadText(dir / f).value_or("");
    EXPECT_TRUE(text.empty() || text.back() == '\n') << f << " ends without a line feed";
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
  }
  return lines;
}

// The number after the last space of a line whose message is "<word> <n>"
// and whose layout is that of the default formatter; -1 for any other line.
long numberIn(const std::string& line, std::string_view word) {
  const std::string marker = "|Info|app|" + std::string(word) + " ";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos || line.find('|') == 0) return -1;
  const char* first = line.data() + at + marker.size();
  const char* last = line.data() + line.size();
  long n = -1;
  auto r = std::from_chars(first, last, n);
  return r.ec == std::errc() && r.ptr == last ? n : -1;
}

// Killed at a random moment, the process leaves whole lines, each number at
// most once and in order. The one line it was writing may be cut short (the
// kernel copies a long write page by page and a kill stops it between
// pages); when the target opens the file again, that fragment is ended with
// a line feed, so that the next line starts on a line of its own.
TEST(Faults, AProcessKilledWhileLoggingLeavesWholeLines) {
  TempDir dir;
  std::random_device seed;
  const auto delay = std::chrono::milliseconds(5 + seed() % 200);
  const pid_t pid = fork();
  if (pid == 0) {
    auto l = QuietLogger({rotatingTarget(dir, 256 * 1024)});
    for (long i = 0; i < 100'000; ++i) l->Info("line ", i);
    l->Close();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  // Started again after the crash, the target appends to the same file.
  {
    auto l = QuietLogger({rotatingTarget(dir, 256 * 1024)});
    l->Info("restarted ", 1);
  }

  const auto lines = linesOfAllFiles(dir);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(numberIn(lines.back(), "restarted"), 1) << lines.back();
  long previous = -1;
  int cut = 0;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    const long n = numberIn(lines[k], "line");
    if (n < 0) {
      ++cut;
      EXPECT_EQ(k + 2, lines.size()) << "only the line before the restart may be cut: " << lines[k];
      continue;
    }
    ASSERT_GT(n, previous) << "a number twice or out of order";
    previous = n;
  }
  EXPECT_LE(cut, 1);
  RecordProperty("lines_before_the_kill", static_cast<int>(previous + 1));
  RecordProperty("delay_ms", static_cast<int>(delay.count()));
}

TEST(Faults, AFragmentLeftByAKilledProcessIsEndedBeforeTheNextLine) {
  TempDir dir;
  testing::WriteText(dir / "app.log", "1|2024-01-31 08:05:09|Info|app|line 41\n1|2024-01-31 08:05:09|Info|app|li");
  {
    auto l = QuietLogger({rotatingTarget(dir, 1024 * 1024)});
    l->Info("restarted ", 1);
  }
  const auto lines = linesOfAllFiles(dir);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(numberIn(lines[0], "line"), 41);
  EXPECT_EQ(lines[1], "1|2024-01-31 08:05:09|Info|app|li");
  EXPECT_EQ(numberIn(lines[2], "restarted"), 1) << lines[2];
}

// A writer that always fails.
class BrokenWriter final : public Writer {
 public:
  base::Result<std::size_t> Write(std::string_view) override { return {0, base::Error::New("broken")}; }
};

TEST(Faults, ATargetThatCannotWriteKeepsTheOthersWorking) {
  TempDir dir;
  auto broken = NewConsoleTarget();
  broken->Writer = std::make_shared<BrokenWriter>();
  auto unwritable = NewFileTarget();
  testing::WriteText(dir / "file", "a plain file where a directory should be");
  unwritable->FileName = dir / "file/app.log";
  auto errors = std::make_shared<MemoryWriter>();
  auto rec = std::make_shared<testing::RecordingTarget>();
  auto l = QuietLogger({});
  testing::Configure(*l, [&](CoreSettings& s) {
    s.ErrorWriter = errors;
    s.Targets = {broken, unwritable, rec};
  });
  for (int i = 0; i < 100; ++i) l->Info("line ", i);
  l->Close();
  EXPECT_EQ(rec->Records().size(), 100u);
  EXPECT_NE(errors->String().find("FileTarge write error: "), std::string::npos);
}

// Several threads through a target that rotates often and keeps every
// backup: the files hold every line exactly once, each thread's lines in
// order, and each backup ends with the line that took it beyond MaxBytes.
// A fixed number of lines, and a timed run that STARTUP_SOAK_SECONDS sets.
TEST(Faults, ManyThreadsThroughRotationsLoseNoLine) {
  const char* env = std::getenv("STARTUP_SOAK_SECONDS");
  struct Case {
    const char* label;
    int threads;
    long perThread;                 // lines a thread logs; 0: as many as the duration allows
    std::chrono::seconds duration;  // with perThread 0
    std::int64_t maxBytes;
  } cases[] = {
      {"4 threads, 50000 lines each, 64 KiB files", 4, 50'000, {}, 64 * 1024},
      {"8 threads for a while, 1 MiB files", 8, 0, std::chrono::seconds(env != nullptr ? std::atoi(env) : 20),
       1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    auto errors = std::make_shared<MemoryWriter>();
    auto l = QuietLogger({rotatingTarget(dir, c.maxBytes)});
    testing::Configure(*l, [&](CoreSettings& s) { s.ErrorWriter = errors; });
    std::vector<long> logged(static_cast<std::size_t>(c.threads), 0);
    const auto end = std::chrono::steady_clock::now() + c.duration;
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        long i = 0;
        for (; c.perThread > 0 ? i < c.perThread : std::chrono::steady_clock::now() < end; ++i) {
          l->Info(t, i);
          // Bounds the volume of the timed run.
          if (c.perThread == 0 && i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        logged[static_cast<std::size_t>(t)] = i;
      });
    }
    for (auto& th : threads) th.join();
    l->Close();

    testing::NumberedLines lines(c.threads);
    for (const auto& line : linesOfAllFiles(dir)) ASSERT_TRUE(lines.Take(testing::MessageOf(line))) << line;
    for (int t = 0; t < c.threads; ++t) EXPECT_EQ(lines.Count(t), logged[static_cast<std::size_t>(t)]) << t;
    const auto files = testing::RegularFiles(dir.Path());
    for (const auto& f : files) {
      if (f == "app.log") continue;
      const auto size = static_cast<std::int64_t>(testing::ReadText(dir / f).value_or("").size());
      EXPECT_GT(size, c.maxBytes) << f;
      EXPECT_LE(size, c.maxBytes + 64) << f << ": rotated after the crossing line";
    }
    EXPECT_GT(files.size(), 2u) << "rotated at all";
    EXPECT_EQ(errors->String(), "");
  }
}

}  // namespace
}  // namespace startup::log
