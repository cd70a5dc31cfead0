// What the file target puts on the storage, and when: the system calls it
// makes, in order, watched by strace (a line at SyncLevel is synced before
// anything else is written, a file before it becomes a backup, the
// directories a switch changed once at its end), and a power cut for real,
// an ext4 image copied at the instant the program said it logged a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "startup/base/path.hpp"
#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"
#include "support/fake_clock.hpp"
#include "support/loop_image.hpp"
#include "support/quiet_logger.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ReadText;
using testing::RunProgram;
using testing::ScopedTz;
using testing::TempDir;
using testing::Utc;

const base::TimePoint kMorning = Utc(2024, 1, 15, 10, 30, 45, 123'456'789);

// ---- The system calls, in order ----

// Whether strace can watch a child of this process here: it must be
// installed, and the tests must not run under an emulator, whose own
// system calls strace would see.
std::string whyNoStrace() {
  if (STARTUP_EMULATED) return "the tests run under an emulator";
  std::string out;
  if (RunProgram({"strace", "-V"}, out) != 0) return "strace is not installed";
  return "";
}

// A system call of the target: its name and what it acted on, by the names
// below the log directory; a name made to be renamed over another is
// "<new>".
std::string eventOf(const std::string& line, const std::string& dir) {
  static const std::regex call(R"(^(\w+)\((.*)\) += (-?\d+))");
  std::smatch m;
  if (!std::regex_search(line, m, call)) return "";
  std::string name = m[1], args = m[2];
  if (name == "renameat2") name = "renameat";
  auto shortName = [&](std::string s) {
    if (s.starts_with(dir + "/")) s = s.substr(dir.size() + 1);
    if (s == dir) s = ".";
    static const std::regex temp(R"(^\..*\.[0-9a-f]{8}$)");
    return std::regex_match(s, temp) ? std::string("<new>") : s;
  };
  std::vector<std::string> paths;  // descriptors' paths (-y) and quoted names, in order
  static const std::regex arg(R"re((\d+<([^>]*)>)|"([^"]*)")re");
  for (auto it = std::sregex_iterator(args.begin(), args.end(), arg); it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
  }
  if (paths.empty() || paths[0].find(dir) == std::string::npos) return "";  // not the target's
  if (name == "write" || name == "fdatasync" || name == "fsync") return name + " " + shortName(paths[0]);
  if (name == "renameat" && paths.size() >= 4) return "rename " + shortName(paths[1]) + " " + shortName(paths[3]);
  if (name == "symlinkat" && paths.size() >= 3) return "symlink " + shortName(paths[2]);
  return "";
}

// Runs body in a child traced by strace and gives the target's system
// calls in order, or the reason strace could not watch it.
std::vector<std::string> traced(const std::string& dir, const std::function<void()>& body, std::string& why) {
  const std::string trace = dir + "/../trace.txt";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::raise(SIGSTOP);  // until strace has attached
    body();
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(child, &st, WUNTRACED);
  const pid_t strace = ::fork();
  if (strace == 0) {
    ::execlp("strace", "strace", "-qq", "-y", "-e", "trace=write,fdatasync,fsync,rename,renameat,renameat2,symlinkat",
             "-o", trace.c_str(), "-p", std::to_string(child).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool attached = false;
  for (int i = 0; i < 1000 && !attached; ++i) {
    const std::string status = ReadText("/proc/" + std::to_string(child) + "/status").value_or("");
    const auto at = status.find("TracerPid:\t");
    attached = at != std::string::npos && status[at + 11] != '0';
    if (!attached) std::this_thread::sleep_for(5ms);
  }
  ::kill(child, SIGCONT);
  while (::waitpid(child, &st, 0) < 0) {
  }
  ::waitpid(strace, nullptr, 0);
  if (!attached) {
    why = "strace could not attach to a child";
    return {};
  }
  std::vector<std::string> events;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (std::string e = eventOf(line, dir); !e.empty()) events.push_back(e);
  }
  return events;
}

Entry line(std::string text, Level level = LevelInfo) {
  Entry e;
  e.Level = level;
  e.Category = "app";
  e.FormattedMessage = std::move(text);
  return e;
}

// A batch as the dispatcher hands it, then the flush before it waits.
void feed(FileTarget& t, const std::vector<Entry>& lines) {
  std::vector<const Entry*> batch;
  for (const auto& e : lines) batch.push_back(&e);
  std::vector<EntryPtr> owned;
  for (const Entry* e : batch) {
    EntryPtr p = AcquireEntry();
    *p = *e;
    owned.push_back(std::move(p));
  }
  t.ProcessBatch(owned);
  ReleaseEntries(owned);
  t.Flush();
}

TEST(FileTargetSync, PutsWhatMattersOnTheStorageInOrder) {
  const std::string why = whyNoStrace();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    Level syncLevel;
    std::int64_t maxBytes;
    std::function<void(FileTarget&, FakeClock&)> run;
    std::vector<std::string> want;
    const char* fileName = "app.log";  // with a date, the latest link is made too
  } cases[] = {
      {"lines below SyncLevel are written, not synced, until the close",
       LevelError,
       1 << 20,
       [](FileTarget& t, FakeClock&) {
         feed(t, {line("a"), line("b", LevelWarn)});
         feed(t, {line("c")});
       },
       {"fsync .", "write app.log", "write app.log", "fdatasync app.log"}},
      {"a batch with an Error line is synced before the next is written",
       LevelError,
       1 << 20,
       [](FileTarget& t, FakeClock&) {
         feed(t, {line("a"), line("b", LevelError), line("c")});
         feed(t, {line("d")});
       },
       {"fsync .", "write app.log", "fdatasync app.log", "write app.log", "fdatasync app.log"}},
      {"SyncLevel Warn takes a Warn line, a Fatal one too",
       LevelWarn,
       1 << 20,
       [](FileTarget& t, FakeClock&) {
         feed(t, {line("a", LevelWarn)});
         feed(t, {line("b", LevelInfo)});
         feed(t, {line("c", LevelFatal)});
       },
       {"fsync .", "write app.log", "fdatasync app.log", "write app.log", "write app.log", "fdatasync app.log",
        "fdatasync app.log"}},
      {"a size rotation syncs the file before its rename and the directory once after",
       LevelError,
       10,
       [](FileTarget& t, FakeClock& clock) {
         feed(t, {line("aaaaaaaaaaaa")});
         clock.Advance(1s);
         feed(t, {line("b")});
       },
       {"fsync .", "write app.log", "fdatasync app.log", "rename app.log app.log.20240115103045.12345", "fsync .",
        "write app.log", "fdatasync app.log"}},
      {"SyncOff syncs nothing, not even at a switch or the close",
       SyncOff,
       10,
       [](FileTarget& t, FakeClock&) {
         feed(t, {line("aaaaaaaaaaaa", LevelFatal), line("b")});
       },
       {"write app.log", "rename app.log app.log.20240115103045.12345", "write app.log"}},
      // The first line makes the file and the link (one sync of the
      // directory); the first line of the next day still goes to the old
      // day's file, then the switch makes the new file and renames a new
      // link over the old one (one sync again).
      {"a switch of days syncs the directory once and moves the link by a rename",
       LevelError,
       1 << 20,
       [](FileTarget& t, FakeClock& clock) {
         feed(t, {line("a")});
         clock.Advance(24h);
         feed(t, {line("b")});
         feed(t, {line("c")});
       },
       {"symlink <new>", "rename <new> app_latest.log", "fsync .", "write app_20240115.log", "write app_20240115.log",
        "symlink <new>", "rename <new> app_latest.log", "fsync .", "write app_20240116.log",
        "fdatasync app_20240116.log"},
       "app_{date:20060102}.log"},
  };
  ScopedTz tz("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = tmp / "logs";
    std::filesystem::create_directory(dir);
    std::string whyNot;
    const std::vector<std::string> got = traced(
        dir,
        [&] {
          FakeClock clock(kMorning);
          auto t = NewFileTarget();
          t->FileName = dir + "/" + c.fileName;
          t->DisableSymlink = std::string_view(c.fileName).find('{') == std::string_view::npos;
          t->SyncLevel = c.syncLevel;
          t->MaxBytes = c.maxBytes;
          t->Now = clock.Fn();
          if (t->Open(Stderr())) return;
          c.run(*t, clock);
          t->Process(nullptr);  // the end of the period closes the file
        },
        whyNot);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    EXPECT_EQ(got, c.want);
  }
}

// ---- A power cut ----

// The number each line of the program below carries, from every file below
// dir: how often each was found.
std::map<int, int> linesFound(const std::string& dir) {
  std::map<int, int> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path());
    for (std::string l; std::getline(in, l);) {
      const auto at = l.rfind("|line ");
      if (at != std::string::npos) ++found[std::stoi(l.substr(at + 6))];
    }
  }
  return found;
}

// A program logs 300 lines through a queued logger whose file rotates
// every 400 bytes, then an Error line, and says so once the logger has
// taken it (Flush); at that instant the power goes (the image is copied).
// After recovery, every line up to the Error line is there, once, and the
// latest link names a file that exists.
TEST(PowerCut, KeepsEveryLineUpToTheLastErrorLine) {
  TempDir tmp;
  testing::LoopImage image(tmp / "disk.img", tmp / "disk");
  if (!image.Ok()) GTEST_SKIP() << image.Why();
  int said[2];
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t program = ::fork();
  if (program == 0) {
    auto file = NewFileTarget();
    file->FileName = tmp / "disk/logs/app_{date:20060102}.log";
    file->MaxBytes = 400;
    file->BackupCount = 0;
    auto logger = testing::QuietLogger({file});
    for (int i = 1; i <= 300; ++i) logger->Info("line ", i);
    logger->Error("line ", 301);
    logger->Core().Flush(std::chrono::steady_clock::now() + 20s);
    ::write(said[1], "!", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(said[1]);
  char c;
  const bool told = ::read(said[0], &c, 1) == 1;
  const bool cut = image.CutTo(tmp / "cut.img");
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ::close(said[0]);
  ASSERT_TRUE(told) << "the program ended before it logged its lines";
  ASSERT_TRUE(cut);

  testing::RecoveredImage after(tmp / "cut.img", tmp / "after");
  ASSERT_TRUE(after.Ok()) << after.Report();
  const std::map<int, int> found = linesFound(tmp / "after/logs");
  std::vector<int> missing, twice;
  for (int i = 1; i <= 301; ++i) {
    const auto it = found.find(i);
    if (it == found.end()) missing.push_back(i);
    if (it != found.end() && it->second > 1) twice.push_back(i);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " of 301 lines lost, the first " << missing.front();
  EXPECT_TRUE(twice.empty());
  const std::string link = tmp / "after/logs/app_latest.log";
  EXPECT_TRUE(std::filesystem::is_regular_file(link))
      << "the latest link names no file: " << testing::LinkContent(link);
}

}  // namespace
}  // namespace startup::log
