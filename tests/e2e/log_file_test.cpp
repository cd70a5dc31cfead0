// The supervisor's own log file, data/logs/startup_<local date>.log beside
// its executable: which lines reach it, the latest link, appending across
// starts, the deletion of old files, a log directory that cannot be one,
// and the modes of what the supervisor creates (the pid file's included).
//
// The supervisor runs in a fixed time zone far from UTC, so that a date
// taken from the wrong clock shows (see log_day.hpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/log_day.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"

namespace startup::e2e {
namespace {

namespace fs = std::filesystem;

std::string readLink(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return ec ? std::string("(no link)") : target.string();
}

// Every path below dir, relative to it, sorted; directories are not listed.
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.symlink_status().type() != fs::file_type::directory) {
      files.push_back(e.path().lexically_relative(dir).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The lines of text that belong to the supervisor run with this pid.
std::vector<std::string> linesOfPid(const std::vector<std::string>& lines, pid_t pid) {
  std::vector<std::string> own;
  for (const std::string& line : lines) {
    if (line.starts_with(std::to_string(pid) + "|")) own.push_back(line);
  }
  return own;
}

// A call-stack frame as a Fatal line carries it: "<source file>:<line>", or
// in a build without libbacktrace the function's name (or its address).
bool isFrame(const std::string& line) {
  if (line.empty() || line.find('|') != std::string::npos) return false;
  if (!kCallStackLines) return line != kNoFileAndLine;
  const std::size_t colon = line.rfind(':');
  return colon != std::string::npos && colon > 0 && colon + 1 < line.size() &&
         std::all_of(line.begin() + static_cast<long>(colon) + 1, line.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// --- which lines reach the file -------------------------------------------------

TEST(LogFile, TakesTheInfoLineButNoDebugLine) {
  Sandbox box;
  const Day day;
  // First start: the child is ended through the supervisor, which logs only
  // at Debug (its command line, the received signal), so no file is made.
  box.WriteFakeMain({Action::AwaitSignal(0), Action::Exit(3)});
  {
    E2E_START(supervisor, inZone(box.SupervisorOptions()));
    ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
    ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
    E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
    EXPECT_EQ(*end, ProcessEnd::Exited(0));
    const std::vector<std::string> lines = box.StdoutLines();
    ASSERT_EQ(CountLogLines(lines, "Debug", "received signal: terminated"), 1) << box.Stdout();
    ASSERT_EQ(CountLogLines(lines, "Debug", box.MainProgram()), 1) << box.Stdout();
    EXPECT_TRUE(fs::is_directory(box.LogDir()));
    EXPECT_EQ(filesBelow(box.LogDir()), std::vector<std::string>{}) << "a Debug line reached the log directory";
  }

  // A link left from an earlier day is made again for the new file.
  fs::create_symlink(box.LogDir() + "/startup_20200101.log", latestLink(box));

  // Second start: the child exits with 3, logged at Info.
  const std::string hourBefore = localDate("%Y-%m-%d %H:");
  E2E_START(supervisor, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
  const std::string hourAfter = localDate("%Y-%m-%d %H:");
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  const std::vector<std::string> console = linesOfPid(box.StdoutLines(), supervisor.Pid());
  ASSERT_EQ(console.size(), 2u) << box.Stdout();
  EXPECT_EQ(CountLogLines({console[0]}, "Debug", box.MainProgram()), 1) << console[0];
  EXPECT_EQ(CountLogLines({console[1]}, "Info", "exit code: 3"), 1) << console[1];
  // The file holds the Info line exactly as the console shows it, with the
  // local date of the zone the supervisor runs in, and nothing else.
  const std::string file = dayFile(box, day.Date());
  EXPECT_EQ(base::ReadFile(file).value, console[1] + "\n");
  // The line's time is local too: its hour is 14 hours ahead of UTC's.
  const std::string pid = std::to_string(supervisor.Pid()) + "|";
  EXPECT_TRUE(console[1].starts_with(pid + hourBefore) || console[1].starts_with(pid + hourAfter))
      << console[1] << "\nlocal hour: " << hourBefore;
  EXPECT_EQ(filesBelow(box.LogDir()),
            (std::vector<std::string>{"startup_" + day.Date() + ".log", "startup_latest.log"}));
  // The latest link names the day's file by its absolute path.
  EXPECT_TRUE(fs::is_symlink(latestLink(box)));
  EXPECT_EQ(readLink(latestLink(box)), file);
}

TEST(LogFile, TakesAFatalLineWithItsCallStack) {
  Sandbox box;  // no main program: its start fails
  const Day day;
  E2E_START(supervisor, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(2));
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  // The console shows the Debug command line, then the Fatal line and its
  // frames; the file shows the same without the Debug line.
  const std::vector<std::string> console = box.StdoutLines();
  ASSERT_GE(console.size(), 2u) << box.Stdout();
  EXPECT_EQ(CountLogLines({console[0]}, "Debug", box.MainProgram()), 1) << box.Stdout();
  const std::vector<std::string> file = Lines(base::ReadFile(dayFile(box, day.Date())).value);
  EXPECT_EQ(file, std::vector<std::string>(console.begin() + 1, console.end()));
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(file[0].starts_with(std::to_string(supervisor.Pid()) + "|" + day.Dashed() + " ")) << file[0];
  EXPECT_NE(file[0].find("|Fatal|startup|"), std::string::npos) << file[0];
  EXPECT_NE(file[0].find(box.MainProgram()), std::string::npos) << file[0];
  // One to five frames follow, each "<source file>:<line>"; or, without
  // libbacktrace, each a function's name, the supervisor's own among them,
  // and a last line saying that file and line are missing.
  std::vector<std::string> frames(file.begin() + 1, file.end());
  if (!kCallStackLines) {
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), kNoFileAndLine);
    frames.pop_back();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) {
      return f.starts_with("startup::Start(");
    })) << box.Stdout();
  }
  EXPECT_GE(frames.size(), 1u);
  EXPECT_LE(frames.size(), 5u);
  for (const std::string& frame : frames) EXPECT_TRUE(isFrame(frame)) << frame;
}

TEST(LogFile, ASecondStartOnTheSameDayAppends) {
  Sandbox box;
  const Day day;
  box.WriteFakeMain({Action::Exit(3), Action::Exit(4)});
  E2E_START(first, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(firstEnd, first, kEndTimeout);
  EXPECT_EQ(*firstEnd, ProcessEnd::Exited(3));
  const std::string file = dayFile(box, day.Date());
  const std::string before = base::ReadFile(file).value;

  E2E_START(second, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(secondEnd, second, kEndTimeout);
  EXPECT_EQ(*secondEnd, ProcessEnd::Exited(4));
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  const std::string after = base::ReadFile(file).value;
  ASSERT_TRUE(after.starts_with(before)) << after;
  const std::vector<std::string> lines = Lines(after);
  ASSERT_EQ(lines.size(), 2u) << after;
  EXPECT_EQ(CountLogLines({lines[0]}, "Info", "exit code: 3"), 1) << after;
  EXPECT_TRUE(lines[0].starts_with(std::to_string(first.Pid()) + "|")) << after;
  EXPECT_EQ(CountLogLines({lines[1]}, "Info", "exit code: 4"), 1) << after;
  EXPECT_TRUE(lines[1].starts_with(std::to_string(second.Pid()) + "|")) << after;
  EXPECT_EQ(readLink(latestLink(box)), file);
}

// --- an odd name for the supervisor's directory -------------------------------------

// The supervisor's directory may be named anything: its log stays in
// data/logs below it, under the day's name, even when the directory's own
// name holds what a file name pattern would read as a place for the date.
class OddDirectoryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OddDirectoryTest, KeepsTheLogBelowTheSupervisor) {
  Sandbox box(GetParam());
  const Day day;
  box.WriteFakeMain({Action::Shell("readlink /proc/$PPID/cwd > supervisor.cwd", 3)});
  E2E_START(supervisor, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  const std::string file = dayFile(box, day.Date());
  EXPECT_EQ(CountLogLines(Lines(base::ReadFile(file).value), "Info", "exit code: 3"), 1) << file;
  EXPECT_EQ(readLink(latestLink(box)), file);
  EXPECT_EQ(filesBelow(box.LogDir()),
            (std::vector<std::string>{"startup_" + day.Date() + ".log", "startup_latest.log"}));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(box.Root())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  std::vector<std::string> want{GetParam(), "elsewhere", "out", "records"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(beside, want) << "nothing is made beside the supervisor's directory";
  EXPECT_EQ(box.Stderr(), "");
  EXPECT_EQ(base::ReadFile(box.AppDir() + "/supervisor.cwd").value, box.Elsewhere() + "\n")
      << "the supervisor keeps the working directory it was started in";
}

INSTANTIATE_TEST_SUITE_P(Names, OddDirectoryTest, ::testing::Values("a%vb", "x{date:2006}y", "{date:01}%v"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// --- old files -------------------------------------------------------------------

// Sets the modification (and access) time of path itself, a link included.
void setMTime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string dateText(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

constexpr std::time_t kDay = 24 * 3600;
constexpr std::time_t k2019 = 1546300800;  // 2019-01-01 UTC
constexpr std::time_t k2020 = 1577836800;  // 2020-01-01 UTC
constexpr std::time_t k2021 = 1609459200;  // 2021-01-01 UTC

enum class LatestLink { AmongTheNewest, TheOldest };
void PrintTo(LatestLink l, std::ostream* out) { *out << (l == LatestLink::TheOldest ? "TheOldest" : "AmongTheNewest"); }

class RetentionTest : public ::testing::TestWithParam<LatestLink> {};

// At start the supervisor records every file of its naming in data/logs -
// startup_ followed by anything that ends in .log once a backup suffix
// (".", 14 or more digits, ".", 5 digits) is set aside - the latest link
// and the day's file included, orders them by their own modification time
// (a link's own, not its target's), and deletes the oldest until 30 remain.
//
// Here a first start makes the day's file and the link (both new). Then 35
// older files appear: dated files and backups, whose modification times
// run in another order than their names, so that an order by name would
// delete others. That is 37 recorded files, so the 7 oldest go:
//  - link among the newest: the 7 oldest of the 35; 28 remain beside the
//    day's file and the link, 30 in all;
//  - link the oldest (its own time set before all others): the link and
//    the 6 oldest of the 35; 29 remain beside the day's file, and the
//    line the second start writes makes the link again, 31 in all, since a
//    link made after the start is not counted until the next start.
// Files of other names are never counted, however old.
TEST_P(RetentionTest, KeepsTheThirtyNewestFilesOfItsNaming) {
  Sandbox box;
  const Day day;
  box.WriteFakeMain({Action::Exit(0), Action::Exit(0)});
  E2E_START(first, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(firstEnd, first, kEndTimeout);
  ASSERT_EQ(*firstEnd, ProcessEnd::Exited(0));
  const std::string today = "startup_" + day.Date() + ".log";
  ASSERT_EQ(filesBelow(box.LogDir()), (std::vector<std::string>{today, "startup_latest.log"}));

  std::set<std::string> expected{today, "startup_latest.log"};
  const int oldFiles = 35;
  const int deletedOld = GetParam() == LatestLink::TheOldest ? 6 : 7;
  for (int i = 0; i < oldFiles; ++i) {
    const std::string date = dateText(k2020 + i * kDay, "%Y%m%d");
    std::string name = "startup_" + date + ".log";
    if (i % 4 == 3) name += "." + date + "103045.12345";  // a backup made by a rotation
    ASSERT_FALSE(base::WriteFile(box.LogDir() + "/" + name, "old\n", 0644));
    const int rank = (i * 11) % oldFiles;  // 0 is the oldest; 11 and 35 share no factor
    setMTime(box.LogDir() + "/" + name, k2021 + rank * kDay);
    if (rank >= deletedOld) expected.insert(name);
  }
  fs::create_directory(box.LogDir() + "/archive");
  for (const char* other : {"startup_20200101.log.bak", ".startup_20200101.log", "other.log", "startup_20200101.txt",
                            "Startup_20200101.log", "app_startup_20200101.log",
                            "startup_20200101.log.2020010110304.12345",    // 13 digits
                            "startup_20200101.log.20200101103045.1234",    // 4 digits
                            "startup_20200101.log.20200101103045.123456",  // 6 digits
                            "archive/startup_20200101.log"}) {
    ASSERT_FALSE(base::WriteFile(box.LogDir() + "/" + other, "other\n", 0644));
    setMTime(box.LogDir() + "/" + other, k2019);
    expected.insert(other);
  }
  if (GetParam() == LatestLink::TheOldest) setMTime(latestLink(box), k2019 + kDay);

  E2E_START(second, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(secondEnd, second, kEndTimeout);
  EXPECT_EQ(*secondEnd, ProcessEnd::Exited(0));
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  EXPECT_EQ(filesBelow(box.LogDir()), std::vector<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(readLink(latestLink(box)), dayFile(box, day.Date()));
  EXPECT_EQ(Lines(base::ReadFile(dayFile(box, day.Date())).value).size(), 2u) << "one exit code line per start";
  EXPECT_EQ(box.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(LatestLinks, RetentionTest,
                         ::testing::Values(LatestLink::AmongTheNewest, LatestLink::TheOldest), [](const auto& info) {
                           return std::string(info.param == LatestLink::TheOldest ? "TheOldest" : "AmongTheNewest");
                         });

// --- a log directory that cannot be made -------------------------------------------

TEST(LogFile, APlainFileInPlaceOfTheLogDirectoryLeavesTheChildSupervised) {
  const int restart = RestartCode();
  Sandbox box;
  const Day day;
  box.WriteFakeMain({Action::Exit(restart), Action::Exit(7)});
  fs::create_directories(box.AppDir() + "/data");
  ASSERT_FALSE(base::WriteFile(box.LogDir(), "not a directory\n", 0644));
  E2E_START(supervisor, inZone(box.SupervisorOptions()));
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  // The child is restarted and its status passed on; the console works.
  EXPECT_EQ(*end, ProcessEnd::Exited(7));
  EXPECT_EQ(box.Runs(), 2);
  const std::vector<std::string> console = box.StdoutLines();
  EXPECT_EQ(CountLogLines(console, "Info", "exit code: 7"), 1) << box.Stdout();
  EXPECT_EQ(box.Stdout().find("FileTarge"), std::string::npos) << box.Stdout();
  // The one line meant for the file is lost there, with one write error on
  // standard error that names the file.
  const std::vector<std::string> errors = Lines(box.Stderr());
  const auto writeErrors = std::count_if(errors.begin(), errors.end(), [&](const std::string& line) {
    return line.starts_with("FileTarge write error: ") && line.find(dayFile(box, day.Date())) != std::string::npos;
  });
  EXPECT_EQ(writeErrors, 1) << box.Stderr();
  // The file is left as it was.
  EXPECT_TRUE(fs::is_regular_file(box.LogDir()));
  EXPECT_EQ(base::ReadFile(box.LogDir()).value, "not a directory\n");
}

// --- modes ---------------------------------------------------------------------------

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Directories are made with 0777, the log file with 0666 and the pid file
// with 0644, each reduced by the umask and never writable by others, whose
// links could otherwise take the place of a file; nothing is widened
// afterwards. An empty umask shows the modes asked for.
struct UmaskCase {
  mode_t umask;
  mode_t dir, logFile, pidFile;
};
void PrintTo(const UmaskCase& c, std::ostream* out) { *out << "umask " << octal(c.umask); }

class ModesTest : public ::testing::TestWithParam<UmaskCase> {};

TEST_P(ModesTest, OfWhatTheSupervisorMakesAreReducedByTheUmask) {
  const UmaskCase& c = GetParam();
  Sandbox box;
  box.WriteFakeMain({Action::Exit(0)});
  SpawnOptions options = box.SupervisorOptions();
  options.umask = c.umask;
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));

  for (const char* dir : {"data", "data/logs", "data/pid"}) {
    EXPECT_EQ(octal(modeOf(box.AppDir() + "/" + dir)), octal(c.dir)) << dir;
  }
  ASSERT_TRUE(fs::is_symlink(latestLink(box)));
  EXPECT_EQ(octal(modeOf(readLink(latestLink(box)))), octal(c.logFile));
  EXPECT_EQ(octal(modeOf(box.PidFile())), octal(c.pidFile));
  EXPECT_EQ(base::ReadFile(box.PidFile()).value, std::to_string(box.Record(1).pid));
}

INSTANTIATE_TEST_SUITE_P(Umasks, ModesTest,
                         ::testing::Values(UmaskCase{0, 0775, 0664, 0644}, UmaskCase{002, 0775, 0664, 0644},
                                           UmaskCase{022, 0755, 0644, 0644}, UmaskCase{027, 0750, 0640, 0640},
                                           UmaskCase{077, 0700, 0600, 0600}),
                         [](const auto& info) { return "Umask" + octal(info.param.umask); });

// What exists keeps its mode, even with an empty umask: the log directory
// and the day's file (appended to). The pid file is replaced whole, by a
// new file made with 0644.
TEST(Modes, OfWhatExistsAreKept) {
  Sandbox box;
  const Day day;
  box.WriteFakeMain({Action::Exit(0)});
  fs::create_directories(box.LogDir());
  fs::permissions(box.LogDir(), static_cast<fs::perms>(0700));
  ASSERT_FALSE(base::WriteFile(dayFile(box, day.Date()), "earlier\n", 0600));
  fs::create_directories(box.AppDir() + "/data/pid");
  ASSERT_FALSE(base::WriteFile(box.PidFile(), "1234567890123456789\n", 0600));
  SpawnOptions options = inZone(box.SupervisorOptions());
  options.umask = 0;
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  E2E_SKIP_IF_THE_DAY_CHANGED(day);

  EXPECT_EQ(octal(modeOf(box.LogDir())), octal(0700));
  EXPECT_EQ(octal(modeOf(dayFile(box, day.Date()))), octal(0600));
  EXPECT_TRUE(base::ReadFile(dayFile(box, day.Date())).value.starts_with("earlier\n"));
  EXPECT_EQ(octal(modeOf(box.PidFile())), octal(0644));
  EXPECT_EQ(base::ReadFile(box.PidFile()).value, std::to_string(box.Record(1).pid));
}

}  // namespace
}  // namespace startup::e2e
