// What the file target's tests share: entries handed to the target as the
// dispatcher would hand them, with a clock the test moves, below a fresh
// directory that holds the log directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "startup/log/internal/file_names.hpp"
#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"
#include "support/fake_clock.hpp"
#include "support/heap.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log::fixture {

using namespace std::chrono_literals;
using internal::backupSuffixLength;
using testing::Exists;
using testing::FakeClock;
using testing::LinkContent;
using testing::ReadText;
using testing::RegularFiles;
using testing::ScopedCwd;
using testing::ScopedTz;
using testing::ScopedUmask;
using testing::SetMTime;
using testing::TempDir;
using testing::Utc;
using testing::WriteText;

inline const base::TimePoint kMorning = Utc(2024, 1, 15, 10, 30, 45, 123'456'789);
inline const std::string kDated = "logs/app_{date:20060102}.log";
inline const std::string kToday = "logs/app_20240115.log";

inline Entry line(std::string text, Level level = LevelInfo, std::string category = "app") {
  Entry e;
  e.Level = level;
  e.Category = std::move(category);
  e.FormattedMessage = std::move(text);
  return e;
}

// Hands the lines to the target as the dispatcher does: one by one, or as
// one batch taken from the queue at once; then flushes it, as the
// dispatcher does before it waits for more.
inline void feed(FileTarget& t, const std::vector<std::string>& lines, bool asBatch = false) {
  if (!asBatch) {
    for (const auto& s : lines) {
      Entry e = line(s);
      t.Process(&e);
    }
    t.Flush();
    return;
  }
  std::vector<EntryPtr> batch;
  for (const auto& s : lines) {
    EntryPtr e = AcquireEntry();
    e->Level = LevelInfo;
    e->Category = "app";
    e->FormattedMessage = s;
    batch.push_back(std::move(e));
  }
  t.ProcessBatch(batch);
  ReleaseEntries(batch);
  t.Flush();
}

// The end of a logging period: the marker on the dispatcher, Close on the
// thread that closes the logger.
inline void shutDown(FileTarget& t) {
  std::thread dispatcher([&] { t.Process(nullptr); });
  t.Close();
  dispatcher.join();
}

// feed on a thread of its own, for a target that might block for good (in
// an open, say): the test fails and the process ends (the thread cannot be
// joined) when the lines take more than 20 s.
inline void feedWithin(FileTarget& t, const std::vector<std::string>& lines) {
  std::atomic<bool> done{false};
  std::thread dispatcher([&] {
    feed(t, lines);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (!done) {
    ADD_FAILURE() << lines.size() << " lines took more than 20 s";
    _exit(1);
  }
  dispatcher.join();
}

inline std::size_t lineCount(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

class FileTargetTest : public ::testing::Test {
 protected:
  // The log directory exists, as the supervisor makes it before it adds
  // its target: the scan at Open reports a missing one.
  void SetUp() override {
    ASSERT_TRUE(tmp.Made());
    std::filesystem::create_directory(tmp / "logs");
  }

  // A target writing below the test's directory with the test's clock.
  std::shared_ptr<FileTarget> target(const std::string& name = kDated) {
    auto t = NewFileTarget();
    t->FileName = tmp / name;
    t->Now = clock.Fn();
    return t;
  }
  std::shared_ptr<FileTarget> opened(const std::string& name = kDated, std::int64_t maxBytes = DefaultFileMaxBytes,
                                     long backupCount = DefaultFileBackupCount) {
    auto t = target(name);
    t->MaxBytes = maxBytes;
    t->BackupCount = backupCount;
    if (base::Error err = t->Open(errors)) ADD_FAILURE() << "Open: " << err.Text();
    return t;
  }

  std::string content(const std::string& rel) const { return ReadText(tmp / rel).value_or("<missing>"); }
  // The backups of rel (rel followed by a backup suffix), oldest first.
  std::vector<std::string> backupsOf(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& f : RegularFiles(tmp.Path())) {
      if (f.starts_with(rel + ".") && backupSuffixLength(f) > 0) out.push_back(f);
    }
    return out;
  }

  TempDir tmp;
  ScopedTz tz{"UTC0"};
  FakeClock clock{kMorning};
  std::shared_ptr<MemoryWriter> errors = std::make_shared<MemoryWriter>();
};

}  // namespace startup::log::fixture
