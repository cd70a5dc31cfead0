// A collector that tails the file target's dated files: a real rsyslogd
// with imfile, configured as the operator's guide recommends, reads every
// line exactly once while the target switches files for size many times
// and trims its backups.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "startup/log/target_file.hpp"
#include "support/rsyslogd.hpp"

namespace startup::log {
namespace {

// The input the guide shows, with the test's directory for data/logs:
// the dated names only ("?" is one character: eight digits, so neither the
// latest link nor a backup matches), in inotify mode; imfile reads a file
// it follows to its end after it was renamed to its backup name.
// STARTUP_IMFILE_INPUT replaces it (with @DIR@ for the directory), to
// measure another configuration.
std::string imfileInput(const std::string& logDir) {
  if (const char* custom = std::getenv("STARTUP_IMFILE_INPUT"); custom != nullptr && *custom != '\0') {
    std::string s = custom;
    for (std::size_t at; (at = s.find("@DIR@")) != std::string::npos;) s.replace(at, 5, logDir);
    return s;
  }
  return "module(load=\"imfile\" mode=\"inotify\")\n"
         "input(type=\"imfile\" File=\"" +
         logDir + "/app_????????.log\" Tag=\"app\")\n";
}

// The guide's input for entries of several lines: a message begins at a
// line that begins as the line layout does ("pid|yyyy-"), so a call
// stack's lines belong to the line before them; readTimeout sends the last
// message of a file (a Fatal line is often the last) after 2 s.
std::string multiLineInput(const std::string& logDir) {
  return "module(load=\"imfile\" mode=\"inotify\")\n"
         "input(type=\"imfile\" File=\"" +
         logDir +
         "/app_????????.log\" Tag=\"app\"\n"
         "      startmsg.regex=\"^[0-9]+[|][0-9]{4}-\" readTimeout=\"2\")\n";
}

// The guide's filter on the level field: Error and Fatal lines to a file.
std::string errorFilter(const std::string& file) {
  return "if $programname == \"app\" and re_match($msg, \"^[0-9]+[|][^|]*[|](Error|Fatal)[|]\") then {\n"
         "  action(type=\"omfile\" file=\"" +
         file + "\")\n}\n";
}

TEST(Imfile, ReadsEveryLineOnceWhileFilesSwitchAndBackupsGo) {
  if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
  testing::TempDir dir;
  const std::string logDir = dir / "logs";
  std::filesystem::create_directories(logDir);
  testing::Rsyslogd daemon(imfileInput(logDir));
  ASSERT_TRUE(daemon.Start()) << daemon.Diagnostics();

  auto target = NewFileTarget();
  target->Directory = logDir;
  target->FileName = "app_{date:20060102}.log";
  target->MaxBytes = 8 * 1024;
  target->BackupCount = 4;
  target->SyncLevel = SyncOff;
  auto errors = std::make_shared<MemoryWriter>();
  ASSERT_FALSE(target->Open(errors));

  // About 110 switches of files, each file written for some 50 ms: lines
  // come in bursts, as a program's do. A follower that finds files by name
  // misses a file renamed away before it looked at the directory at all;
  // at the supervisor's 100 MiB a file lives for hours.
  constexpr int kLines = 20'000;
  for (int k = 0; k < kLines; ++k) {
    EntryPtr e = AcquireEntry();
    e->Level = LevelInfo;
    e->FormattedMessage = "line " + std::to_string(k) + " " + std::string(32, 'x');
    target->Process(e.get());
    if (k % 100 == 99) {
      target->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  target->Process(nullptr);
  target->Close();
  EXPECT_EQ(errors->String(), "");

  // Waits until the count stops growing for a while.
  std::size_t seen = 0;
  for (int quiet = 0; quiet < 30;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now = daemon.Records().size();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
    if (seen >= static_cast<std::size_t>(kLines) && quiet >= 10) break;
  }
  std::map<int, int> times;
  for (const auto& r : daemon.Records()) {
    if (r.program != "app") continue;
    ++times[std::atoi(r.msg.c_str() + 5)];
  }
  int missing = 0, duplicated = 0, firstMissing = -1;
  for (int k = 0; k < kLines; ++k) {
    const int n = times.count(k) != 0 ? times[k] : 0;
    if (n == 0 && firstMissing < 0) firstMissing = k;
    missing += n == 0;
    duplicated += n > 1 ? n - 1 : 0;
  }
  std::printf("imfile: %d lines written, %d missing, %d read twice or more\n", kLines, missing, duplicated);
  EXPECT_EQ(missing, 0) << "first missing: line " << firstMissing << "\n" << daemon.Diagnostics();
  EXPECT_EQ(duplicated, 0) << daemon.Diagnostics();
}

// A Fatal line and its call stack are one message, and the last entry of a
// file arrives although no line follows it. imfile gives every line the
// input's severity and facility (notice and local0 unless the input sets
// them): the level is selected by a filter on the line's level field.
TEST(Imfile, AFatalLineAndItsCallStackArriveAsOneMessage) {
  if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
  testing::TempDir dir;
  const std::string logDir = dir / "logs";
  std::filesystem::create_directories(logDir);
  const std::string errorsFile = dir / "errors.log";
  testing::Rsyslogd daemon(multiLineInput(logDir) + errorFilter(errorsFile));
  ASSERT_TRUE(daemon.Start()) << daemon.Diagnostics();

  auto target = NewFileTarget();
  target->Directory = logDir;
  target->FileName = "app_{date:20060102}.log";
  target->SyncLevel = SyncOff;
  auto errors = std::make_shared<MemoryWriter>();
  ASSERT_FALSE(target->Open(errors));
  const std::string lines[] = {
      "42|2026-12-18 08:00:00|Info|app|starting",
      "42|2026-12-18 08:00:01|Fatal|app|no device\n/src/app/main.cpp:12\n/src/app/main.cpp:40",
  };
  for (const auto& line : lines) {
    EntryPtr e = AcquireEntry();
    e->Level = line.find("|Fatal|") != std::string::npos ? LevelFatal : LevelInfo;
    e->FormattedMessage = line;
    target->Process(e.get());
  }
  target->Process(nullptr);
  target->Close();
  EXPECT_EQ(errors->String(), "");

  const auto records = daemon.AwaitRecordsOf("app", 2);
  ASSERT_EQ(records.size(), 2u) << daemon.Diagnostics();
  EXPECT_EQ(records[0].msg, "42|2026-12-18 08:00:00|Info|app|starting");
  EXPECT_EQ(records[1].msg, "42|2026-12-18 08:00:01|Fatal|app|no device\\n/src/app/main.cpp:12\\n/src/app/main.cpp:40");
  for (const auto& r : records) {
    EXPECT_EQ(r.severity, 5) << r.msg;
    EXPECT_EQ(r.facility, "local0") << r.msg;
  }
  // The level is selected by the line's own field.
  const std::string selected = testing::ReadText(errorsFile).value_or("");
  EXPECT_NE(selected.find("|Fatal|app|no device"), std::string::npos) << selected;
  EXPECT_EQ(selected.find("|Info|"), std::string::npos) << selected;
}

}  // namespace
}  // namespace startup::log
