// The file target's record of its log files: which files on disk the scan at
// Open counts as the target's own, the order it keeps them in, and the
// deletion of the oldest beyond BackupCount.
#include "startup/log/log_files.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "startup/log/target_file.hpp"
#include "support/fake_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

using testing::Exists;
using testing::ScopedCwd;
using testing::SetMTime;
using testing::TempDir;
using testing::Utc;
using testing::WriteText;

const std::int64_t kBase = base::UnixNano(Utc(2024, 1, 10));
constexpr std::int64_t kSecond = 1'000'000'000;

// Takes every record off the target's list, oldest first.
std::vector<logFileInfo> drain(FileTarget& t) {
  std::vector<logFileInfo> out;
  while (t.CountFiles() > 0) out.push_back(t.popFile());
  return out;
}

std::vector<std::string> pathsOf(const std::vector<logFileInfo>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  return out;
}

// One thing on disk before the target opens.
struct Item {
  std::string path;  // below the test's directory
  char kind;         // 'f' a file, 'd' a directory, 'l' a link to linkTo
  bool counted;
  std::string linkTo = {};
};

void make(const TempDir& tmp, const Item& item) {
  const std::string p = tmp / item.path;
  if (item.kind == 'l') {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::filesystem::create_symlink(tmp / item.linkTo, p);
  } else if (item.kind == 'd') {
    std::filesystem::create_directories(p);
  } else {
    WriteText(p, "x\n");
  }
}

TEST(LogFiles, TheScanCountsOnlyTheTargetsOwnFiles) {
  struct Case {
    std::string what;
    std::string fileName;  // below the test's directory, unless cwd is set
    std::string cwd;       // working directory below the test's directory, or ""
    std::vector<Item> items;
  } cases[] = {
      {"the supervisor's dated name",
       "data/logs/startup_{date:20060102}.log",
       "",
       {
           {"data/logs/startup_20240114.log", 'f', true},
           {"data/logs/startup_20240114.log.20240114093000.00042", 'f', true},
           {"data/logs/startup_latest.log", 'l', true, "data/logs/startup_20240114.log"},
           {"data/logs/startup_20240114.log.bak", 'f', false},
           {"data/logs/startup_20240114.log.2024011409300.00042", 'f', false},
           {"data/logs/.startup_20240114.log", 'f', false},
           {"data/logs/other.log", 'f', false},
           {"data/logs/startup_2024/01/14.log", 'f', true},
           {"data/logs/startup_dir.log", 'd', false},
           {"data/logs/startup_dir.log/inner.log", 'f', true},
           {"data/startup_20240113.log", 'f', false},
       }},
      {"an undated name",
       "srv/app.log",
       "",
       {
           {"srv/app.log", 'f', false},
           {"srv/app.log.20240115103045.12345", 'f', true},
           {"srv/app.log.old", 'f', true},
           {"srv/app.latest.log", 'l', false, "srv/app.log"},
           {"srv/other.log", 'f', false},
           {"srv/app.log.d/part", 'f', true},
       }},
      {"a directory named before the placeholder",
       "x/logs/{date:2006-01-02}.log",
       "",
       {
           {"x/logs/2024-01-14.log", 'f', true},
           {"x/logs/2024-01-14.log.20240114093000.00042", 'f', true},
           {"x/logs/latest.log", 'l', true, "x/logs/2024-01-14.log"},
           {"x/logs/sub/a.log", 'f', true},
           {"x/logs/.hidden.log", 'f', false},
           {"x/logs/notes.txt", 'f', false},
           {"x/logs2/a.log", 'f', false},
           {"x/logs.log", 'f', false},
       }},
      {"a name that begins with the placeholder",
       "{date:20060102}.log",
       "x/logs",
       {
           {"x/logs/20240114.log", 'f', true},
           {"x/logs/deep/a.log", 'f', true},
           {"x/logs/latest.log", 'l', true, "x/logs/20240114.log"},
           {"x/logs.log", 'f', false},
           {"x/other/a.log", 'f', false},
           {"y.log", 'f', false},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    ASSERT_TRUE(tmp.Made());
    std::vector<logFileInfo> want;
    std::int64_t mtime = kBase;
    for (const auto& item : c.items) make(tmp, item);
    for (const auto& item : c.items) {  // after every entry is made, so that no later one moves a time
      ASSERT_TRUE(SetMTime(tmp / item.path, mtime)) << item.path;
      if (item.counted) want.push_back({tmp / item.path, mtime});
      mtime -= kSecond;  // later items are older: the scan must sort
    }
    std::reverse(want.begin(), want.end());

    std::optional<ScopedCwd> cwd;
    if (!c.cwd.empty()) {
      cwd.emplace(tmp / c.cwd);
      ASSERT_TRUE(cwd->Ok());
    }
    auto t = NewFileTarget();
    t->FileName = c.cwd.empty() ? tmp / c.fileName : c.fileName;
    t->BackupCount = 0;  // record, delete nothing
    auto errors = std::make_shared<MemoryWriter>();
    ASSERT_FALSE(t->Open(errors));
    EXPECT_EQ(errors->String(), "");

    const std::vector<logFileInfo> got = drain(*t);
    EXPECT_EQ(pathsOf(got), pathsOf(want));
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
      EXPECT_EQ(got[i].MTime, want[i].MTime) << got[i].Path << ": the entry's own time, a link's included";
    }
    for (const auto& item : c.items) EXPECT_TRUE(Exists(tmp / item.path)) << item.path;
  }
}

// Five counted files with the times t1 to t5, made in a shuffled order. The
// second oldest is the latest link, which points at the newest file: its own
// time counts, not its target's.
class Retention : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.Made());
    const std::pair<std::string, int> files[] = {
        {"app_20240103.log", 3}, {"app_20240105.log", 5}, {"app_20240101.log", 1}, {"app_20240104.log", 4}};
    for (const auto& [name, n] : files) {
      WriteText(tmp / name, name);
      ASSERT_TRUE(SetMTime(tmp / name, kBase + n * kSecond));
    }
    std::filesystem::create_symlink(tmp / "app_20240105.log", tmp / "app_latest.log");
    ASSERT_TRUE(SetMTime(tmp / "app_latest.log", kBase + 2 * kSecond));
    t = NewFileTarget();
    t->FileName = tmp / "app_{date:20060102}.log";
    t->BackupCount = 3;
  }

  std::string path(int n) const {
    return n == 2 ? tmp / "app_latest.log" : tmp / ("app_2024010" + std::to_string(n) + ".log");
  }

  TempDir tmp;
  std::shared_ptr<FileTarget> t;
  std::shared_ptr<MemoryWriter> errors = std::make_shared<MemoryWriter>();
};

TEST_F(Retention, DeletesTheOldestBeyondTheCount) {
  ASSERT_FALSE(t->Open(errors));
  EXPECT_EQ(errors->String(), "");
  EXPECT_FALSE(Exists(path(1)));
  EXPECT_FALSE(Exists(path(2))) << "the latest link is one of the target's files";
  EXPECT_TRUE(Exists(path(5))) << "deleting the link leaves the file it points at";
  const auto got = drain(*t);
  EXPECT_EQ(pathsOf(got), (std::vector<std::string>{path(3), path(4), path(5)}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].MTime, kBase + 3 * kSecond);
  EXPECT_EQ(got[2].MTime, kBase + 5 * kSecond);
}

// A file that cannot be deleted (here made immutable) is reported, and the
// deleting goes on with the next oldest: one such file must not let every
// other old file stay, boot after boot.
TEST_F(Retention, AFailedDeletionIsPrintedAndTheDeletingGoesOn) {
  if (!tmp.Pin(path(1))) GTEST_SKIP() << "this file system cannot make a file undeletable";
  ASSERT_FALSE(t->Open(errors));
  const std::string printed = errors->String();
  EXPECT_TRUE(printed.starts_with("remove " + path(1) + ": ")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
  EXPECT_TRUE(Exists(path(1)));
  EXPECT_FALSE(Exists(path(2))) << "the next oldest is deleted in its place";
  EXPECT_EQ(pathsOf(drain(*t)), (std::vector<std::string>{path(3), path(4), path(5)}))
      << "the failed file has left the list";
}

TEST_F(Retention, TheScanRunsOncePerTarget) {
  ASSERT_FALSE(t->Open(errors));
  ASSERT_EQ(t->CountFiles(), 3);
  // Older files that appear later are neither counted nor deleted, whether
  // the scan is asked for again or the target is opened again.
  WriteText(tmp / "app_20231231.log", "late");
  ASSERT_TRUE(SetMTime(tmp / "app_20231231.log", kBase - kSecond));
  t->recordOldLogs();
  ASSERT_FALSE(t->Open(errors));
  EXPECT_EQ(t->CountFiles(), 3);
  EXPECT_TRUE(Exists(tmp / "app_20231231.log"));
  EXPECT_TRUE(Exists(path(3)));
  EXPECT_EQ(errors->String(), "");
}

TEST(RetentionScan, AMissingDirectoryGivesOneErrorAndAnEmptyList) {
  TempDir tmp;
  ASSERT_TRUE(tmp.Made());
  auto t = NewFileTarget();
  t->FileName = tmp / "missing/app_{date:20060102}.log";
  auto errors = std::make_shared<MemoryWriter>();
  EXPECT_FALSE(t->Open(errors)) << "no failure of the scan makes Open fail";
  const std::string printed = errors->String();
  EXPECT_NE(printed.find(tmp / "missing"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
  EXPECT_EQ(t->CountFiles(), 0);
  EXPECT_FALSE(Exists(tmp / "missing")) << "the scan creates nothing";
}

// Runs body in a child as a user without privileges, so that permission
// bits hold for it: as root, the child becomes nobody, who then owns
// everything below dir but what is named rootsOwn. Gives what the child
// printed and its status; why tells when it could not run so.
testing::ChildResult asUnprivileged(const std::string& dir, const std::string& rootsOwn,
                                    const std::function<int()>& body, std::string& why) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      why = "no user nobody here";
      return {};
    }
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!rootsOwn.empty() && it->path().filename() == rootsOwn) {
        it.disable_recursion_pending();
      } else if (::lchown(it->path().c_str(), uid, gid) != 0) {
        why = "could not give the files to nobody";
      }
    }
    if (::chown(dir.c_str(), uid, gid) != 0) why = "could not give the directory to nobody";
  }
  const testing::ChildResult r = testing::RunInChild([&] {
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) return 90;
    return body();
  });
  if (r.status == 90) why = "could not become nobody";
  return r;
}

// The opening scan in what a device gives it: a log directory that is a
// link to a log partition, that partition's lost+found which only root
// reads, a directory of the target's naming that cannot be read. The
// scan goes on past what it cannot read, says so once, and trims what it
// found to the count.
TEST(RetentionScan, GoesOnInADevicesSurroundings) {
  struct Case {
    const char* what;
    bool linkedRoot;         // logs is a link to partition/app
    const char* unreadable;  // a directory below the log directory, mode 0700, root's; "" for none
    bool reported;           // the scan says it could not read it
  } cases[] = {
      {"a log directory linked to a log partition", true, "", false},
      {"a lost+found that only root reads", true, "lost+found", false},
      {"a directory of the target's naming that cannot be read", false, "app_archive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string logs = c.linkedRoot ? tmp / "partition/app" : tmp / "logs";
    std::filesystem::create_directories(logs);
    if (c.linkedRoot) std::filesystem::create_directory_symlink(logs, tmp / "logs");
    for (int day = 1; day <= 5; ++day) {
      const std::string name = logs + "/app_2024010" + std::to_string(day) + ".log";
      WriteText(name, "old\n");
      ASSERT_TRUE(SetMTime(name, kBase + day * kSecond));
    }
    if (*c.unreadable != '\0') {
      WriteText(logs + "/" + c.unreadable + "/app_20231231.log", "hidden\n");
      ::chmod((logs + "/" + c.unreadable).c_str(), ::geteuid() == 0 ? 0700 : 0);
    }
    std::string why;
    const testing::ChildResult r = asUnprivileged(
        tmp.Path(), c.unreadable,
        [&] {
          auto t = NewFileTarget();
          t->FileName = tmp / "logs/app_{date:20060102}.log";
          t->BackupCount = 3;
          auto errors = std::make_shared<MemoryWriter>();
          if (t->Open(errors)) return 1;
          std::printf("%s", errors->String().c_str());
          std::fflush(stdout);
          return t->CountFiles() == 3 ? 0 : 2;
        },
        why);
    if (*c.unreadable != '\0') ::chmod((logs + "/" + c.unreadable).c_str(), 0700);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r.status, 0) << r.output << "(status 2: not three files recorded)";
    if (c.reported) {
      EXPECT_EQ(r.output, "open " + logs + "/" + c.unreadable + ": " + std::strerror(EACCES) + "\n");
    } else {
      EXPECT_EQ(r.output, "");
    }
    for (int day = 1; day <= 5; ++day) {
      EXPECT_EQ(Exists(logs + "/app_2024010" + std::to_string(day) + ".log"), day > 2) << day;
    }
  }
}

// Another program's files come and go in the log directory while targets
// open: one that vanishes between the reading of the directory and the
// look at it is no failure, and nothing is printed.
TEST(RetentionScan, AnEntryThatVanishesDuringTheScanIsNoFailure) {
  TempDir tmp;
  for (int i = 0; i < 200; ++i) WriteText(tmp / ("logs/app_" + std::to_string(20230000 + i) + ".log"), "old\n");
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (long k = 0; !done; ++k) {
      // Appended piece by piece: g++ 12 at -O3 takes "..." + to_string for an
      // overlapping copy (a false -Wrestrict).
      std::string name = tmp / "logs/app_temp";
      name += std::to_string(k % 50);
      name += ".log";
      WriteText(name, "");
      ::unlink(name.c_str());
    }
  });
  std::string printed;
  for (int i = 0; i < 200 && printed.empty(); ++i) {
    auto t = NewFileTarget();
    t->FileName = tmp / "logs/app_{date:20060102}.log";
    t->BackupCount = 0;
    auto errors = std::make_shared<MemoryWriter>();
    EXPECT_FALSE(t->Open(errors));
    printed = errors->String();
  }
  done = true;
  churn.join();
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace startup::log
