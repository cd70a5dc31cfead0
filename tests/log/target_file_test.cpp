// The file target: opening, the dated file and its latest link, rotation by
// size and by date, the trimming of old files, and what it prints when the
// file system refuses. Entries are handed to Process directly, as the
// dispatcher would, with a clock the test moves. Many threads through a
// real logger are in faults_test.
#include "startup/log/target_file.hpp"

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
#include "support/fake_clock.hpp"
#include "support/heap.hpp"
#include "support/quiet_logger.hpp"
#include "support/recording_target.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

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

const base::TimePoint kMorning = Utc(2024, 1, 15, 10, 30, 45, 123'456'789);
const std::string kDated = "logs/app_{date:20060102}.log";
const std::string kToday = "logs/app_20240115.log";

Entry line(std::string text, Level level = LevelInfo, std::string category = "app") {
  Entry e;
  e.Level = level;
  e.Category = std::move(category);
  e.FormattedMessage = std::move(text);
  return e;
}

// Hands the lines to the target as the dispatcher does: one by one, or as
// one batch taken from the queue at once; then flushes it, as the
// dispatcher does before it waits for more.
void feed(FileTarget& t, const std::vector<std::string>& lines, bool asBatch = false) {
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
void shutDown(FileTarget& t) {
  std::thread dispatcher([&] { t.Process(nullptr); });
  t.Close();
  dispatcher.join();
}

// feed on a thread of its own, for a target that might block for good (in
// an open, say): the test fails and the process ends (the thread cannot be
// joined) when the lines take more than 20 s.
void feedWithin(FileTarget& t, const std::vector<std::string>& lines) {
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

std::size_t lineCount(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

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

// ---- Open ----

TEST_F(FileTargetTest, OpenChecksTheSettingsAndNeverCreatesTheFile) {
  struct Case {
    std::string name;
    bool rotate;
    long backupCount;
    std::int64_t maxBytes;
    std::string wantErr;
    int wantRecorded;  // files recorded by the scan
  } cases[] = {
      {"", true, 30, 100, "FileTarget.FileName must be set", 0},
      {kDated, true, 30, -1, "FileTarget.MaxBytes must be no less than 0", 0},
      {kDated, true, -1, 100, "FileTarget.BackupCount must be no less than 0", 0},
      {kDated, true, -1, -1, "FileTarget.BackupCount must be no less than 0", 0},
      {kDated, true, 0, 100, "", 1},
      {kDated, true, 30, 0, "", 1},
      {kDated, false, -1, -1, "", 0},  // no check and no scan without rotation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " rotate " + std::to_string(c.rotate) + " BackupCount " + std::to_string(c.backupCount) +
                 " MaxBytes " + std::to_string(c.maxBytes));
    TempDir dir;
    WriteText(dir / "logs/app_20240101.log", "old\n");
    auto t = NewFileTarget();
    t->FileName = c.name.empty() ? "" : dir / c.name;
    t->Rotate = c.rotate;
    t->BackupCount = c.backupCount;
    t->MaxBytes = c.maxBytes;
    t->Now = clock.Fn();
    EXPECT_EQ(t->Open(errors).Text(), c.wantErr);
    EXPECT_EQ(t->CountFiles(), c.wantRecorded);
    EXPECT_EQ(t->Fd(), -1);
    EXPECT_EQ(RegularFiles(dir.Path()), std::vector<std::string>{"logs/app_20240101.log"});
    EXPECT_FALSE(Exists(dir / "logs/app_latest.log"));
  }
  EXPECT_EQ(errors->String(), "");
}

TEST_F(FileTargetTest, LatestLinkDefaults) {
  struct Case {
    std::string name, link;
  } cases[] = {
      {"app.log", "app.latest.log"},
      {"applog", "applog.latest.log"},
      {"rel.2/applog", "rel.latest.2/applog"},  // the last dot of the whole path
      {"logs/app_{date:20060102}.log", "logs/app_latest.log"},
      {"logs/{date:2006\\01\\02}.log", "logs/latest.log"},
      {"logs/app_{date:}.log", "logs/app_%v.latest.log"},  // an empty layout is no date
  };
  for (const auto& c : cases) {
    auto t = target(c.name);
    t->Rotate = false;
    ASSERT_FALSE(t->Open(errors)) << c.name;
    EXPECT_EQ(t->symlink(), tmp / c.link) << c.name;
  }
  auto t = target("app.log");
  t->SymlinkName = tmp / "current";
  ASSERT_FALSE(t->Open(errors));
  EXPECT_EQ(t->symlink(), tmp / "current") << "a configured link name is kept";
}

TEST_F(FileTargetTest, EveryOpenResolvesTheConfiguredNameAfresh) {
  auto t = opened();
  feed(*t, {"before"});
  shutDown(*t);
  ASSERT_FALSE(t->Open(errors));  // as a reopened logger does
  EXPECT_EQ(t->FileName, tmp / kDated) << "the configured name is kept";
  EXPECT_EQ(t->Pattern(), tmp / "logs/app_%v.log");
  EXPECT_EQ(t->timeFormat(), "20060102");
  feed(*t, {"after"});
  shutDown(*t);
  EXPECT_EQ(RegularFiles(tmp.Path()), std::vector<std::string>{kToday});
  EXPECT_EQ(content(kToday), "before\nafter\n");
  EXPECT_EQ(errors->String(), "");
}

// A relative name and link are taken from Directory, not from the working
// directory (which the target neither uses nor changes), however the
// directory is named.
TEST_F(FileTargetTest, TakesRelativeNamesFromItsDirectory) {
  const std::string base = tmp / "x{date:2006}y%v";
  std::filesystem::create_directories(base + "/logs");
  auto t = NewFileTarget();
  t->Directory = base;
  t->FileName = "logs/app_{date:20060102}.log";
  t->SymlinkName = "logs/now.log";
  t->Now = clock.Fn();
  ScopedCwd cwd(tmp / "logs");
  ASSERT_TRUE(cwd.Ok());
  ASSERT_FALSE(t->Open(errors));
  feed(*t, {"line"});
  shutDown(*t);
  EXPECT_EQ(ReadText(base + "/logs/app_20240115.log").value_or("<missing>"), "line\n");
  EXPECT_EQ(std::filesystem::read_symlink(base + "/logs/now.log").string(), base + "/logs/app_20240115.log");
  EXPECT_EQ(std::filesystem::current_path().string(), tmp / "logs");
  EXPECT_EQ(errors->String(), "");
}

// ---- The file and its link ----

TEST_F(FileTargetTest, TheFirstLineCreatesTheDatedFileAndTheLink) {
  struct Case {
    std::string name;
    bool relative;  // given relative to the working directory
    std::string file, link;
  } cases[] = {
      {"data/logs/startup_{date:20060102}.log", false, "data/logs/startup_20240115.log",
       "data/logs/startup_latest.log"},
      {"logs/{date:2006\\01\\02}.log", false, "logs/2024/01/15.log", "logs/latest.log"},
      {"logs/app_{date:}.log", false, "logs/app_%v.log", "logs/app_%v.latest.log"},
      {"app.log", false, "app.log", "app.latest.log"},
      {"{date:20060102}.log", true, "20240115.log", "latest.log"},
      // A "%v" in a directory's name is part of that name.
      {"a%vb/logs/app_{date:20060102}.log", false, "a%vb/logs/app_20240115.log", "a%vb/logs/app_latest.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "data/logs");
    std::filesystem::create_directories(dir / "logs");
    std::filesystem::create_directories(dir / "a%vb/logs");
    ScopedCwd cwd(dir.Path());
    auto t = NewFileTarget();
    t->FileName = c.relative ? c.name : dir / c.name;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(errors));
    feed(*t, {"one", "two"});
    EXPECT_EQ(ReadText(dir / c.file).value_or("<missing>"), "one\ntwo\n");
    EXPECT_EQ(RegularFiles(dir.Path()), std::vector<std::string>{c.file});
    EXPECT_EQ(LinkContent(dir / c.link), dir / c.file) << "the link holds the absolute name";
    EXPECT_EQ(t->openedFile(), dir / c.file);
    EXPECT_EQ(t->currentBytes(), 8);
    EXPECT_EQ(t->CountFiles(), 1);
    shutDown(*t);
  }
  EXPECT_EQ(errors->String(), "");
}

// Files get 0666 and directories 0777, reduced by the umask and never
// writable by others, whatever the umask.
TEST_F(FileTargetTest, CreatesWithTheUmaskWidensNothingAndClosesOnExec) {
  struct Case {
    mode_t umask, dirs, file;
  } cases[] = {{022, 0755, 0644}, {0, 0775, 0664}, {077, 0700, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    TempDir dir;
    ScopedUmask mask(c.umask);
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
    auto t = NewFileTarget();
    t->FileName = dir / "a/b/c/app.log";
    t->Rotate = false;
    ASSERT_FALSE(t->Open(errors));
    feed(*t, {"x"});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "an existing directory keeps its mode";
    for (const char* made : {"a/b", "a/b/c"}) {
      ASSERT_EQ(::stat((dir / made).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.dirs) << made;
    }
    ASSERT_EQ(::stat((dir / "a/b/c/app.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    ASSERT_GE(t->Fd(), 0);
    EXPECT_TRUE(::fcntl(t->Fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(t->Fd(), F_GETFL) & O_APPEND);
    shutDown(*t);
  }
}

TEST_F(FileTargetTest, AnExistingLatestLinkIsReplacedUnlessLinksAreDisabled) {
  struct Case {
    bool disable;
    char standing;  // at the link's path: 'n' nothing, 'l' a link to an older file, 'f' a file, 'd' an empty directory
    std::string want;  // the link's content after two rotations, "" for no link
  } cases[] = {
      {false, 'n', kToday}, {false, 'l', kToday}, {false, 'f', kToday},
      {false, 'd', kToday}, {true, 'n', ""},      {true, 'l', "logs/app_20240114.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("DisableSymlink ") + (c.disable ? "on" : "off") + ", standing " + c.standing);
    TempDir dir;
    const std::string link = dir / "logs/app_latest.log";
    WriteText(dir / "logs/app_20240114.log", "yesterday\n");
    if (c.standing == 'l') std::filesystem::create_symlink(dir / "logs/app_20240114.log", link);
    if (c.standing == 'f') WriteText(link, "stale\n");
    if (c.standing == 'd') std::filesystem::create_directory(link);
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->DisableSymlink = c.disable;
    t->MaxBytes = 0;  // every line begins the file anew
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(errors));
    feed(*t, {"a"});
    clock.Advance(1s);
    feed(*t, {"b"});
    EXPECT_EQ(LinkContent(link), c.want.empty() ? "" : dir / c.want);
    EXPECT_EQ(ReadText(dir / "logs/app_20240114.log").value_or("<missing>"), "yesterday\n")
        << "nothing is written through a link";
    EXPECT_EQ(Exists(link), c.want != "") << "a disabled link is not made";
  }
  EXPECT_EQ(errors->String(), "");
}

TEST_F(FileTargetTest, ALinkThatCannotBeMadeIsPrintedAndTheFileIsUsed) {
  auto t = target();
  t->SymlinkName = tmp / "nowhere/link";
  t->Rotate = false;
  ASSERT_FALSE(t->Open(errors));
  feed(*t, {"a"});
  EXPECT_EQ(content(kToday), "a\n");
  const std::string printed = errors->String();
  EXPECT_TRUE(printed.starts_with("symlink " + tmp / kToday + " " + tmp / "nowhere/link: ")) << printed;
  EXPECT_EQ(lineCount(printed), 1u) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
}

// Another user who can write the log directory plants something at the
// name of the next file. The target writes through nothing and waits for
// nothing: the line is lost with the creation error, whatever the plant
// leads to is unchanged, and once the name is free the next line makes the
// file.
TEST_F(FileTargetTest, SomethingPlantedAtTheFileNameIsRefused) {
  enum class Plant { LinkOutside, DanglingLink, HardLink, Fifo, FifoWithReader, Device, Directory };
  struct Case {
    const char* what;
    Plant plant;
    bool systemReason;  // the cause is the system's (EISDIR), not the target's own refusal
  } cases[] = {
      {"a link to a file outside", Plant::LinkOutside, false},
      {"a link to a name outside that does not exist", Plant::DanglingLink, false},
      {"a second name of a file outside", Plant::HardLink, false},
      {"a FIFO nobody reads", Plant::Fifo, false},
      {"a FIFO someone reads", Plant::FifoWithReader, false},
      {"a device", Plant::Device, false},
      {"a directory", Plant::Directory, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir / kToday, outside = dir / "outside.txt";
    WriteText(outside, "not the target's\n");
    std::filesystem::create_directory(dir / "logs");
    base::Fd reader;
    switch (c.plant) {
      case Plant::LinkOutside: std::filesystem::create_symlink(outside, file); break;
      case Plant::DanglingLink: std::filesystem::create_symlink(dir / "made.txt", file); break;
      case Plant::HardLink: std::filesystem::create_hard_link(outside, file); break;
      case Plant::Fifo:
      case Plant::FifoWithReader: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Plant::Device:
        if (::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
          std::printf("%s: skipped, mknod: %s\n", c.what, std::strerror(errno));
          continue;
        }
        break;
      case Plant::Directory: std::filesystem::create_directory(file); break;
    }
    if (c.plant == Plant::FifoWithReader) reader = base::Fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto printedTo = std::make_shared<MemoryWriter>();
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(printedTo));
    feedWithin(*t, {"lost"});

    const std::string cause =
        "open " + file + ": " + (c.systemReason ? std::strerror(EISDIR) : "not a regular file with one link");
    const std::string phrase = "FileTarget was unable to create a log file: ";
    EXPECT_EQ(printedTo->String(), "FileTarge write error: " + phrase + cause + "\n" + phrase + phrase + cause + "\n");
    EXPECT_EQ(t->Fd(), -1);
    EXPECT_EQ(ReadText(outside).value_or("<missing>"), "not the target's\n");
    EXPECT_FALSE(Exists(dir / "made.txt"));
    if (reader) {
      char buf[16];
      EXPECT_LE(::read(reader.Get(), buf, sizeof buf), 0) << "nothing was written into the FIFO";
    }

    std::filesystem::remove(file);
    feed(*t, {"kept"});
    EXPECT_EQ(ReadText(file).value_or("<missing>"), "kept\n");
    EXPECT_EQ(LinkContent(dir / "logs/app_latest.log"), file);
  }
}

// A reader that follows the latest link (a collector tailing it) while the
// target switches dated files often never finds the link missing: the new
// link is renamed over the old one.
TEST_F(FileTargetTest, TheLatestLinkIsNeverMissingWhileTheTargetSwitches) {
  auto t = opened(kDated, DefaultFileMaxBytes, 0);
  const std::string link = tmp / "logs/app_latest.log";
  feed(*t, {"first"});
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, missing{0};
  std::thread reader([&] {
    char buf[4096];
    while (!done) {
      if (::readlink(link.c_str(), buf, sizeof buf) < 0 && errno == ENOENT) ++missing;
      ++reads;
    }
  });
  for (int day = 0; day < 2000; ++day) {
    clock.Advance(24h);
    feed(*t, {"a", "b"});  // the second line switches to the new day's file
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(errors->String(), "");
}

// After the opening, someone replaces a directory below the log directory
// (a dated one) or the log directory itself with a link to a directory
// elsewhere. The target creates, renames and links nothing there: it works
// from the descriptor of the log directory it opened.
TEST_F(FileTargetTest, ADirectorySwappedForALinkAfterTheOpeningLeadsNowhere) {
  struct Case {
    const char* what;
    std::string fileName;
    std::string swapped;  // replaced by a link to elsewhere
    std::string kept;     // where the lines go instead, or "" when none can
  } cases[] = {
      {"a dated directory below the log directory", "logs/{date:2006/01}/app.log", "logs/2024", ""},
      {"the log directory itself", "logs/app_{date:20060102}.log", "logs", "moved/app_20240115.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directories(dir / "logs/2024/01");
    std::filesystem::create_directory(dir / "elsewhere");
    auto printedTo = std::make_shared<MemoryWriter>();
    auto t = NewFileTarget();
    t->FileName = dir / c.fileName;
    t->MaxBytes = 10;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(printedTo));
    std::filesystem::rename(dir / c.swapped, dir / "moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / c.swapped);
    if (c.swapped != "logs") std::filesystem::create_directory(dir / "elsewhere/01");
    feedWithin(*t, {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "c"});
    shutDown(*t);
    EXPECT_TRUE(RegularFiles(dir / "elsewhere").empty()) << "something was made through the link";
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir / "elsewhere"), std::filesystem::directory_iterator()),
        c.swapped == "logs" ? 0 : 1);
    if (!c.kept.empty()) {
      EXPECT_EQ(ReadText(dir / c.kept).value_or("<missing>"), "c\n");
    }
  }
}

TEST(ForceCreateSymlink, ReplacesWhatStandsAtThePath) {
  struct Case {
    // 'n' nothing, 'l' a link elsewhere, 's' the same link already, 'p' a link
    // whose content has the target as its prefix, 'f' a file, 'd' an empty
    // directory, 'D' a directory with a file
    char standing;
    bool wantErr;
  } cases[] = {{'n', false}, {'l', false}, {'s', false}, {'p', false}, {'f', false}, {'d', false}, {'D', true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("standing ") + c.standing);
    TempDir tmp;
    const std::string link = tmp / "link";
    if (c.standing == 'l') std::filesystem::create_symlink("elsewhere", link);
    if (c.standing == 's') std::filesystem::create_symlink(tmp / "target.log", link);
    if (c.standing == 'p') std::filesystem::create_symlink(tmp / "target.log.1", link);
    if (c.standing == 'f') WriteText(link, "x");
    if (c.standing == 'd' || c.standing == 'D') std::filesystem::create_directory(link);
    if (c.standing == 'D') WriteText(link + "/keep", "x");
    // A link made anew would carry the present time.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, link.c_str(), old, AT_SYMLINK_NOFOLLOW);
    base::Error err = ForceCreateSymlink(tmp / "target.log", link);
    if (c.wantErr) {
      EXPECT_TRUE(err.Is(EEXIST)) << err.Text();
      EXPECT_TRUE(err.Text().starts_with("symlink " + tmp / "target.log " + link + ": ")) << err.Text();
      EXPECT_TRUE(Exists(link + "/keep"));
    } else {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(LinkContent(link), tmp / "target.log");
    }
    if (c.standing == 's') {  // left alone, not made anew
      struct stat st {};
      lstat(link.c_str(), &st);
      EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    }
  }
}

// ---- Lines ----

TEST_F(FileTargetTest, EveryLineGetsItsOwnLineFeed) {
  auto t = opened("app.log");
  feed(*t, {"a\n", "", "b"});
  EXPECT_EQ(content("app.log"), "a\n\n\nb\n");
}

// A buffer that one huge line made grow is given back once the line is
// written, so that it does not stay resident for the life of the process.
TEST_F(FileTargetTest, AHugeLineLeavesNoHugeBufferBehind) {
  constexpr std::size_t kHuge = 64 << 20;
  auto t = opened("app.log");
  feed(*t, {"small"});
  const std::size_t before = testing::HeapInUse();
  {
    const std::vector<std::string> huge{std::string(kHuge, 'x')};
    feed(*t, huge);
  }
  const std::size_t after = testing::HeapInUse();
  std::printf("heap in use: %zu KiB before the huge line, %zu KiB after it\n", before >> 10, after >> 10);
  EXPECT_LT(after, before + (4 << 20));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(6 + kHuge + 1));
}

TEST_F(FileTargetTest, ARefusedEntryIsNotWrittenAndDoesNotRotate) {
  auto t = target();
  t->MaxLevel = LevelInfo;
  t->Categories = {"app"};
  ASSERT_FALSE(t->Open(errors));
  feed(*t, {"kept"});
  clock.Set(Utc(2024, 1, 16, 8));  // a rotation now would begin tomorrow's file
  Entry debug = line("debug", LevelDebug), other = line("other", LevelInfo, "db");
  t->Process(&debug);
  t->Process(&other);
  t->Flush();
  EXPECT_EQ(RegularFiles(tmp.Path()), std::vector<std::string>{kToday});
  EXPECT_EQ(content(kToday), "kept\n");
  EXPECT_EQ(t->openedFile(), tmp / kToday);
}

// ---- Rotation by size ----

TEST_F(FileTargetTest, RotatesOnlyAfterTheCountPassesMaxBytes) {
  struct Case {
    std::int64_t maxBytes;
    std::vector<std::string> lines;
    std::vector<std::string> backups;  // their contents, oldest first
    std::string current;
  } cases[] = {
      {20, {"aaaaaaaaa", "bbbbbbbbb"}, {}, "aaaaaaaaa\nbbbbbbbbb\n"},  // exactly MaxBytes
      {19, {"aaaaaaaaa", "bbbbbbbbb"}, {"aaaaaaaaa\nbbbbbbbbb\n"}, ""},
      {19, {"aaaaaaaaa", "bbbbbbbbb", "c"}, {"aaaaaaaaa\nbbbbbbbbb\n"}, "c\n"},
      {25,
       {"aaaaaaaaa", "bbbbbbbbb", "ccccccccc", "dddddddd", "eeeeeeeee", "fffffffff", "ggggggggg"},
       {"aaaaaaaaa\nbbbbbbbbb\nccccccccc\n", "dddddddd\neeeeeeeee\nfffffffff\n"},
       "ggggggggg\n"},
      {0, {"a", "b", "c"}, {"a\n", "b\n", "c\n"}, ""},  // MaxBytes 0: after every line
  };
  for (bool asBatch : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("MaxBytes " + std::to_string(c.maxBytes) + ", " + std::to_string(c.lines.size()) + " lines" +
                   (asBatch ? " in one batch" : ""));
      TempDir dir;
      std::filesystem::create_directory(dir / "logs");
      FakeClock ticking(kMorning);
      ticking.Tick(1s);  // each rotation gets its own backup name
      auto t = NewFileTarget();
      t->FileName = dir / kDated;
      t->MaxBytes = c.maxBytes;
      t->Now = ticking.Fn();
      ASSERT_FALSE(t->Open(errors));
      feed(*t, c.lines, asBatch);
      std::vector<std::string> backups;
      for (const auto& f : RegularFiles(dir.Path())) {
        if (f != kToday) backups.push_back(ReadText(dir / f).value_or("<missing>"));
      }
      EXPECT_EQ(backups, c.backups);
      EXPECT_EQ(ReadText(dir / kToday).value_or("<missing>"), c.current);
      EXPECT_EQ(t->currentBytes(), static_cast<std::int64_t>(c.current.size()));
      EXPECT_EQ(LinkContent(dir / "logs/app_latest.log"), dir / kToday);
    }
  }
  EXPECT_EQ(errors->String(), "");
}

TEST_F(FileTargetTest, TheBackupIsNamedByTheLocalTimeOfTheRotation) {
  struct Case {
    const char* tz;
    std::string file, backup;
  } cases[] = {
      {"UTC0", kToday, kToday + ".20240115103045.12345"},
      {"XYZ-14", "logs/app_20240116.log", "logs/app_20240116.log.20240116003045.12345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    tz.Set(c.tz);
    TempDir dir;
    std::filesystem::create_directory(dir / "logs");
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->MaxBytes = 1;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(errors));
    feed(*t, {"x"});
    EXPECT_EQ(RegularFiles(dir.Path()), (std::vector<std::string>{c.file, c.backup}));
    EXPECT_EQ(ReadText(dir / c.backup).value_or("<missing>"), "x\n");
    EXPECT_EQ(ReadText(dir / c.file).value_or("<missing>"), "");
  }
  EXPECT_EQ(errors->String(), "");
}

// ---- Rotation by date ----

TEST_F(FileTargetTest, MidnightBeginsANewFileAndTheOldOneKeepsItsName) {
  for (bool rotate : {true, false}) {
    SCOPED_TRACE(rotate ? "Rotate on" : "Rotate off: the file is chosen once");
    TempDir dir;
    std::filesystem::create_directory(dir / "logs");
    clock.Set(Utc(2024, 1, 15, 23, 59, 59, 500'000'000));
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->Rotate = rotate;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(errors));
    feed(*t, {"late"});
    clock.Set(Utc(2024, 1, 16, 0, 0, 0, 250'000'000));
    feed(*t, {"first after midnight", "next"});
    if (rotate) {
      EXPECT_EQ(RegularFiles(dir.Path()), (std::vector<std::string>{kToday, "logs/app_20240116.log"}));
      EXPECT_EQ(ReadText(dir / kToday).value_or("<missing>"), "late\nfirst after midnight\n");
      EXPECT_EQ(ReadText(dir / "logs/app_20240116.log").value_or("<missing>"), "next\n");
      EXPECT_EQ(LinkContent(dir / "logs/app_latest.log"), dir / "logs/app_20240116.log");
      EXPECT_EQ(t->CountFiles(), 2);
    } else {
      EXPECT_EQ(RegularFiles(dir.Path()), std::vector<std::string>{kToday});
      EXPECT_EQ(ReadText(dir / kToday).value_or("<missing>"), "late\nfirst after midnight\nnext\n");
    }
  }
  EXPECT_EQ(errors->String(), "");
}

// The dispatcher hands the target every entry waiting in the queue at once.
// The date is tested after each line all the same, so that only the first
// line after midnight still reaches the previous day's file.
TEST_F(FileTargetTest, ABatchAcrossMidnightSwitchesFilesAfterItsFirstLine) {
  clock.Set(Utc(2024, 1, 15, 23, 59, 59, 500'000'000));
  auto t = opened();
  feed(*t, {"late"}, true);
  clock.Set(Utc(2024, 1, 16, 0, 0, 0, 250'000'000));
  feed(*t, {"first after midnight", "next", "and next"}, true);
  EXPECT_EQ(content(kToday), "late\nfirst after midnight\n");
  EXPECT_EQ(content("logs/app_20240116.log"), "next\nand next\n");
  EXPECT_EQ(LinkContent(tmp / "logs/app_latest.log"), tmp / "logs/app_20240116.log");
  EXPECT_EQ(errors->String(), "");
}

// ---- Trimming ----

TEST_F(FileTargetTest, BackupCountBoundsTheFilesTheCurrentOneIncluded) {
  struct Case {
    long backupCount;
    int oldFiles;  // dated files of December, oldest first, there before Open
    int lines;     // each line is rotated away at once
    int wantOldDeleted;
    int wantBackups;
  } cases[] = {
      {0, 3, 4, 0, 4},    // nothing is ever deleted
      {1, 0, 3, 0, 1},    // one backup beside the current file
      {2, 0, 3, 0, 1},    // the current file counts
      {30, 29, 1, 1, 1},  // a full list: the oldest goes
      {30, 29, 3, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("BackupCount " + std::to_string(c.backupCount) + ", " + std::to_string(c.oldFiles) + " old files, " +
                 std::to_string(c.lines) + " lines");
    TempDir dir;
    std::filesystem::create_directory(dir / "logs");
    std::vector<std::string> old;
    for (int d = 1; d <= c.oldFiles; ++d) {
      old.push_back((d < 10 ? "logs/app_2023120" : "logs/app_202312") + std::to_string(d) + ".log");
      WriteText(dir / old.back(), "old\n");
      ASSERT_TRUE(SetMTime(dir / old.back(), base::UnixNano(Utc(2023, 12, static_cast<unsigned>(d)))));
    }
    FakeClock ticking(kMorning);
    ticking.Tick(1s);
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->BackupCount = c.backupCount;
    t->MaxBytes = 0;
    t->Now = ticking.Fn();
    ASSERT_FALSE(t->Open(errors));
    std::vector<std::string> lines;
    for (int i = 1; i <= c.lines; ++i) lines.push_back("line " + std::to_string(i));
    feed(*t, lines);

    for (int i = 0; i < c.oldFiles; ++i) {
      EXPECT_EQ(Exists(dir / old[static_cast<std::size_t>(i)]), i >= c.wantOldDeleted)
          << old[static_cast<std::size_t>(i)];
    }
    std::vector<std::string> backups;
    for (const auto& f : RegularFiles(dir.Path())) {
      if (f.starts_with(kToday + ".")) backups.push_back(f);
    }
    ASSERT_EQ(backups.size(), static_cast<std::size_t>(c.wantBackups));
    EXPECT_EQ(ReadText(dir / backups.back()).value_or("<missing>"), "line " + std::to_string(c.lines) + "\n")
        << "the newest backup stays";
    EXPECT_TRUE(Exists(dir / kToday));
    if (c.backupCount > 0) {
      // The current file and BackupCount - 1 others; the current file is
      // never trimmed, so BackupCount 1 still keeps one backup beside it.
      EXPECT_EQ(RegularFiles(dir.Path()).size(), static_cast<std::size_t>(std::max(c.backupCount, 2L)));
    }
  }
  EXPECT_EQ(errors->String(), "");
}

// A restart on the same day: the scan records today's file, and the first
// line appends to it (its record moves to the end); the first size
// rotation keeps the day's earlier content in a backup, and the file being
// written is never deleted.
TEST_F(FileTargetTest, ARestartOnTheSameDayKeepsTheDaysEarlierLinesInABackup) {
  WriteText(tmp / kToday, "earlier\n");
  ASSERT_TRUE(SetMTime(tmp / kToday, base::UnixNano(Utc(2024, 1, 15, 8))));
  auto t = opened(kDated, 12, 2);
  feed(*t, {"aaaaaaaaaa"});
  EXPECT_EQ(backupsOf(kToday), std::vector<std::string>{}) << "the count starts at 0 whatever the file holds";
  feed(*t, {"bbbbbbbbbb"});
  const std::string first = kToday + ".20240115103045.12345";
  ASSERT_EQ(backupsOf(kToday), std::vector<std::string>{first});
  EXPECT_EQ(content(first), "earlier\naaaaaaaaaa\nbbbbbbbbbb\n") << "the day's earlier content is kept as a backup";
  EXPECT_EQ(content(kToday), "");

  clock.Advance(1s);
  feed(*t, {"cccccccccc", "dddddddddd"});
  const std::string second = kToday + ".20240115103046.12345";
  EXPECT_EQ(backupsOf(kToday), std::vector<std::string>{second}) << "BackupCount 2: the current file and one backup";
  EXPECT_EQ(content(second), "cccccccccc\ndddddddddd\n");
  EXPECT_TRUE(Exists(tmp / kToday));
  EXPECT_EQ(errors->String(), "");
}

// A device that boots with a wrong date writes that date's file again at
// every boot. Retention goes by when files were written, so such a file is
// not deleted for its first record while it has been written since.
TEST_F(FileTargetTest, AFileWrittenAgainAfterTheClockWentBackIsKeptForItsLaterRecord) {
  auto t = opened(kDated, DefaultFileMaxBytes, 3);
  const std::string day[] = {"logs/app_20240101.log", "logs/app_20240102.log", "logs/app_20240103.log"};
  // The first line after each change of date still goes to the file open.
  clock.Set(Utc(2024, 1, 1, 12));
  feed(*t, {"first"});
  for (auto [date, lines] :
       {std::pair{2u, std::vector<std::string>{"x", "second"}}, {1u, {"y", "first again"}}, {3u, {"z", "third"}}}) {
    clock.Set(Utc(2024, 1, date, 12));
    feed(*t, lines);
  }
  EXPECT_EQ(content(day[0]), "first\nx\nfirst again\nz\n") << "written again after the clock went back";
  EXPECT_EQ(content(day[1]), "second\ny\n");
  EXPECT_EQ(content(day[2]), "third\n");
  clock.Set(Utc(2024, 1, 4, 12));
  feed(*t, {"w", "fourth"});
  EXPECT_FALSE(Exists(tmp / day[1])) << "the file written longest ago goes first";
  EXPECT_TRUE(Exists(tmp / day[0]));
  EXPECT_TRUE(Exists(tmp / day[2]));
  EXPECT_EQ(errors->String(), "");
}

// A file begun again after the target reopens (here with the clock set back
// a day and forward again) keeps its one record. Recorded twice, it would be
// deleted twice by the trimming: the second deletion fails, and the two
// records take the places of files that should stay.
TEST_F(FileTargetTest, AFileBegunAgainAfterReopeningKeepsOneRecord) {
  const std::string day16 = "logs/app_20240116.log", day17 = "logs/app_20240117.log";
  auto t = opened(kDated, DefaultFileMaxBytes, 2);
  feed(*t, {"a"});
  for (auto [day, text] : {std::pair{16u, "b"}, {15u, "c"}, {16u, "d"}}) {
    shutDown(*t);
    ASSERT_FALSE(t->Open(errors));
    clock.Set(Utc(2024, 1, day, 8));
    feed(*t, {text});
  }
  EXPECT_EQ(t->CountFiles(), 2);
  clock.Set(Utc(2024, 1, 17, 8));
  feed(*t, {"e"});  // the last line of the 16th's file, then the 17th begins: the 15th goes
  EXPECT_EQ(RegularFiles(tmp.Path()), (std::vector<std::string>{day16, day17}));
  EXPECT_EQ(content(day16), "b\nd\ne\n");
  EXPECT_EQ(t->CountFiles(), 2);
  EXPECT_EQ(errors->String(), "");
}

// The scan at opening keeps BackupCount files; the file begun at the first
// line joins them, and the next switch trims. A supervisor started on a new
// day thus keeps 30 old files and the new one. A file begun without a
// switch after that (here after reopenings on other days) makes room only
// for what goes beyond BackupCount, so no more than BackupCount + 1 stay.
TEST_F(FileTargetTest, TheFirstFileJoinsTheFilesTheScanKept) {
  std::vector<std::string> old;
  for (unsigned day = 1; day <= 35; ++day) {
    char name[40];
    std::snprintf(name, sizeof name, "logs/app_202312%02u.log", day);
    old.push_back(name);
    WriteText(tmp / name, "old\n");
    ASSERT_TRUE(SetMTime(tmp / name, base::UnixNano(Utc(2023, 12, day))));
  }
  auto t = opened(kDated, DefaultFileMaxBytes, 30);
  EXPECT_EQ(t->CountFiles(), 30);
  feed(*t, {"today"});
  EXPECT_EQ(RegularFiles(tmp.Path()).size(), 31u) << "30 old files and the new one";
  for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(Exists(tmp / old[i]), i >= 5) << old[i];
  EXPECT_EQ(t->CountFiles(), 31);

  clock.Set(Utc(2024, 1, 16, 8));
  feed(*t, {"last of the 15th", "first of the 16th"});
  EXPECT_EQ(RegularFiles(tmp.Path()).size(), 30u) << "a switch trims to BackupCount";
  EXPECT_TRUE(Exists(tmp / kToday));

  for (unsigned day : {18u, 20u, 22u}) {
    shutDown(*t);
    ASSERT_FALSE(t->Open(errors));
    clock.Set(Utc(2024, 1, day, 8));
    feed(*t, {"day " + std::to_string(day)});
    EXPECT_EQ(RegularFiles(tmp.Path()).size(), 31u) << "day " << day;
    EXPECT_EQ(t->CountFiles(), 31) << "day " << day;
  }
  EXPECT_EQ(errors->String(), "");
}

TEST_F(FileTargetTest, AFailedDeletionWhileTrimmingIsPrintedAndTheTrimmingGoesOn) {
  const std::string old[] = {tmp / "logs/app_20240101.log", tmp / "logs/app_20240102.log",
                             tmp / "logs/app_20240103.log"};
  for (int i = 0; i < 3; ++i) {
    WriteText(old[i], "old\n");
    ASSERT_TRUE(SetMTime(old[i], base::UnixNano(Utc(2024, 1, static_cast<unsigned>(i + 1)))));
  }
  auto t = opened(kDated, 0, 3);
  ASSERT_EQ(t->CountFiles(), 3);
  // The oldest recorded file cannot be deleted, not even by root.
  if (!tmp.Pin(old[0])) GTEST_SKIP() << "this file system cannot make a file immutable";

  feed(*t, {"x"});  // four records: the trimming takes two
  EXPECT_EQ(errors->String(), "remove " + old[0] + ": " + std::strerror(EPERM) + "\n");
  EXPECT_TRUE(Exists(old[0]));
  EXPECT_FALSE(Exists(old[1])) << "the trimming goes on after a failure";
  EXPECT_TRUE(Exists(old[2]));
  EXPECT_EQ(backupsOf(kToday).size(), 1u);
}

// Retention deletes below the log directory, only the files it recorded.
// Here another user swaps a subdirectory that holds a recorded file for a
// link, after moving it elsewhere (so the file keeps its inode), and
// replaces another recorded file by a file of their own: the trimming
// deletes neither, and says so once for each.
TEST_F(FileTargetTest, TheTrimmingDeletesNothingButTheFilesItRecorded) {
  const std::string inSub = "logs/2023/12/01.log", replaced = "logs/2023/11/30.log";
  WriteText(tmp / inSub, "recorded\n");
  WriteText(tmp / replaced, "recorded\n");
  ASSERT_TRUE(SetMTime(tmp / inSub, base::UnixNano(Utc(2023, 12, 1))));
  ASSERT_TRUE(SetMTime(tmp / replaced, base::UnixNano(Utc(2023, 11, 30))));
  auto t = opened("logs/{date:2006\\01\\02}.log", DefaultFileMaxBytes, 2);
  ASSERT_EQ(t->CountFiles(), 2);
  feed(*t, {"today"});

  std::filesystem::create_directory(tmp / "elsewhere");
  std::filesystem::rename(tmp / "logs/2023/12", tmp / "elsewhere/12");
  std::filesystem::create_directory_symlink(tmp / "elsewhere/12", tmp / "logs/2023/12");
  WriteText(tmp / "logs/2023/11/new", "not the target's\n");
  std::filesystem::rename(tmp / "logs/2023/11/new", tmp / replaced);

  clock.Set(Utc(2024, 1, 16, 8));
  feed(*t, {"last of the 15th", "first of the 16th"});  // the switch trims two records
  EXPECT_EQ(ReadText(tmp / "elsewhere/12/01.log").value_or("<missing>"), "recorded\n");
  EXPECT_EQ(content(replaced), "not the target's\n");
  EXPECT_EQ(errors->String(), "remove " + tmp / replaced + ": not the file recorded, left in place\nremove " +
                                  tmp / inSub + ": " + std::strerror(ENOTDIR) + "\n");
  EXPECT_EQ(content("logs/2024/01/16.log"), "first of the 16th\n");
}

// The latest link is one of the files a dated name's scan counts. Made anew
// at the first line (it pointed at an older file), it is still the file its
// record names, and the trimming deletes it as the scan's count says.
TEST_F(FileTargetTest, TheLatestLinkMadeAnewIsTrimmedLikeTheLinkTheScanRecorded) {
  WriteText(tmp / "logs/app_20240101.log", "old\n");
  std::filesystem::create_symlink(tmp / "logs/app_20240101.log", tmp / "logs/app_latest.log");
  ASSERT_TRUE(SetMTime(tmp / "logs/app_latest.log", base::UnixNano(Utc(2023, 12, 1))));
  ASSERT_TRUE(SetMTime(tmp / "logs/app_20240101.log", base::UnixNano(Utc(2024, 1, 1))));
  // A second name keeps the first link's inode from being given to the new
  // link, as a file system may do with a freed one.
  ASSERT_EQ(::link((tmp / "logs/app_latest.log").c_str(), (tmp / "first-link").c_str()), 0);
  auto t = opened(kDated, DefaultFileMaxBytes, 2);
  feed(*t, {"today"});
  clock.Set(Utc(2024, 1, 16, 8));
  feed(*t, {"last of the 15th", "first of the 16th"});
  EXPECT_EQ(RegularFiles(tmp.Path()), (std::vector<std::string>{kToday, "logs/app_20240116.log"}));
  EXPECT_EQ(LinkContent(tmp / "logs/app_latest.log"), tmp / "logs/app_20240116.log");
  EXPECT_EQ(errors->String(), "");
}

TEST_F(FileTargetTest, ForgottenFilesAreNeitherCountedNorDeleted) {
  for (const char* name : {"logs/app_20240101.log", "logs/app_20240102.log"}) WriteText(tmp / name, "old\n");
  auto t = opened(kDated, 0, 1);
  EXPECT_EQ(t->CountFiles(), 1) << "the scan keeps one";
  t->ClearFiles();
  EXPECT_EQ(t->CountFiles(), 0);
  feed(*t, {"a"});
  clock.Advance(1s);
  feed(*t, {"b"});
  EXPECT_TRUE(Exists(tmp / "logs/app_20240102.log")) << "ClearFiles deletes nothing, and later trimming cannot";
  EXPECT_EQ(backupsOf(kToday).size(), 1u);
  EXPECT_EQ(t->CountFiles(), 2);
}

// ---- Failures of the file system ----

TEST_F(FileTargetTest, ADirectoryThatCannotBeMadeIsPrintedAndTheNextLineTriesAgain) {
  const std::string phrase = "FileTarget was unable to create a log file: ";
  const std::string writeError = "FileTarge write error: ";
  for (bool asBatch : {false, true}) {
    SCOPED_TRACE(asBatch ? "two lines in one batch" : "two lines one by one");
    TempDir dir;
    WriteText(dir / "logs", "a plain file where the directory should be\n");
    auto printedTo = std::make_shared<MemoryWriter>();
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(printedTo));
    feed(*t, {"lost", "lost too"}, asBatch);

    const std::string printed = printedTo->String();
    std::vector<std::string> got;
    for (std::size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1) {
      got.push_back(printed.substr(at, end - at));
    }
    ASSERT_EQ(got.size(), 8u) << printed;
    // For each line: the directory error once for each creation attempt (the
    // write's and the rotation's), the write error, and the rotation's line
    // with the phrase twice.
    ASSERT_TRUE(got[1].starts_with(writeError + phrase)) << got[1];
    const std::string cause = got[1].substr(writeError.size() + phrase.size());
    EXPECT_FALSE(cause.empty());
    EXPECT_FALSE(cause.starts_with("FileTarget")) << cause;
    EXPECT_TRUE(got[0].starts_with("mkdir " + dir / "logs")) << got[0];
    const std::vector<std::string> want = {got[0], writeError + phrase + cause, got[0], phrase + phrase + cause};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), want);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()), want);
    EXPECT_EQ(t->Fd(), -1);

    // However many lines fail, the file is recorded once, and each line
    // prints the same four lines.
    feed(*t, std::vector<std::string>(1000, "lost"), asBatch);
    EXPECT_EQ(t->CountFiles(), 1);
    EXPECT_EQ(lineCount(printedTo->String()), 4u * 1002) << "four lines for each failed line";
    const std::string printedAll = printedTo->String();

    std::filesystem::remove(dir / "logs");
    feed(*t, {"kept"}, asBatch);
    EXPECT_EQ(ReadText(dir / kToday).value_or("<missing>"), "kept\n")
        << "the next line tries again; the failed ones are lost";
    EXPECT_EQ(printedTo->String(), printedAll) << "nothing more is printed";
  }
}

// Runs body in a child whose files may not grow beyond limit bytes: a write
// that crosses the limit is cut short there, and the next one fails with
// EFBIG, as on a full disk. What body prints comes back.
testing::ChildResult withFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
  return testing::RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r {};
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
    r.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
    body();
    std::fflush(stdout);
    return 0;
  });
}

TEST_F(FileTargetTest, AFailedWriteIsPrintedAndTheFileStaysOpen) {
  const testing::ChildResult r = withFileSizeLimit(0, [&] {
    auto t = target("app.log");
    t->Rotate = false;
    t->DisableSymlink = true;
    if (t->Open(errors)) return;
    feed(*t, {"a", "b"});
    std::printf("%sopen %d, counted %lld\n", errors->String().c_str(), t->Fd() >= 0,
                static_cast<long long>(t->currentBytes()));
  });
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string cause = "write " + tmp / "app.log" + ": " + std::strerror(EFBIG) + "\n";
  EXPECT_EQ(r.output, "FileTarge write error: " + cause + "FileTarge write error: " + cause + "open 1, counted 0\n")
      << "one error for each line; the file stays open, and a failed write is not counted";
  EXPECT_EQ(content("app.log"), "");
}

// A disk that fills up in the middle of a line (here a limit on the size of
// the child's files): the part of the line that went in is taken off
// again, so that the file holds whole lines only, and the lines after the
// disk has room again do not continue the cut one. Each line lost is
// printed once; the lines kept are counted.
TEST_F(FileTargetTest, AWriteCutShortLeavesOnlyWholeLines) {
  auto lines = [](int from, int to) {
    std::vector<std::string> out;
    for (int k = from; k <= to; ++k)
      out.push_back("line " + std::to_string(k) + std::string(13, 'x'));  // 20 bytes with its line feed
    return out;
  };
  for (bool asBatch : {false, true}) {
    SCOPED_TRACE(asBatch ? "in batches" : "one by one");
    TempDir dir;
    const testing::ChildResult r = withFileSizeLimit(50, [&] {  // line 3 is cut after 10 bytes
      auto t = NewFileTarget();
      t->FileName = dir / "app.log";
      t->Rotate = false;
      t->DisableSymlink = true;
      if (t->Open(errors)) return;
      feed(*t, lines(1, 5), asBatch);
      struct rlimit room {};
      ::getrlimit(RLIMIT_FSIZE, &room);
      room.rlim_cur = room.rlim_max;
      ::setrlimit(RLIMIT_FSIZE, &room);
      feed(*t, lines(6, 9), asBatch);
      std::printf("%scounted %lld\n", errors->String().c_str(), static_cast<long long>(t->currentBytes()));
    });
    ASSERT_EQ(r.status, 0) << r.output;
    std::string want;
    for (const auto& l : lines(1, 2)) want += l + "\n";
    for (const auto& l : lines(6, 9)) want += l + "\n";
    EXPECT_EQ(ReadText(dir / "app.log").value_or("<missing>"), want);
    const std::string lost = "FileTarge write error: write " + dir / "app.log" + ": " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(r.output, lost + lost + lost + "counted 120\n");
  }
}

// The same on a real file system: a small tmpfs, in a mount namespace of a
// child's own, filled to a few KiB free. Lines of many lengths fill it up,
// then space is freed and more lines follow. Every line in the file is
// whole and in order, the lines after the freeing are there, and each line
// lost was printed once.
TEST_F(FileTargetTest, AFullFileSystemLeavesOnlyWholeLinesInOrder) {
  const std::string mnt = tmp / "small";
  std::filesystem::create_directory(mnt);
  auto run = [&] {
    auto refused = [](const char* step) {
      const int e = errno;
      std::printf("%s: %s\n", step, std::strerror(e));
      return e == EPERM || e == EACCES || e == ENOSYS || e == EINVAL ? 77 : 2;
    };
    if (::unshare(CLONE_NEWNS) != 0) return refused("unshare CLONE_NEWNS");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refused("mount MS_PRIVATE /");
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return refused("mount tmpfs");
    const std::string filler = mnt + "/filler";
    {
      base::Fd f(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string block(4096, 'f');
      off_t size = 0;
      for (ssize_t n; (n = ::write(f.Get(), block.data(), block.size())) > 0;) size += n;
      if (::ftruncate(f.Get(), size - 6000) != 0) return refused("ftruncate");
    }
    auto t = NewFileTarget();
    t->FileName = mnt + "/app.log";
    t->Rotate = false;
    t->DisableSymlink = true;
    if (t->Open(errors)) return 2;
    auto text = [](int k) {  // built piece by piece: g++ 12 at -O3 warns falsely of "#" + text
      std::string s(1, '#');
      s += std::to_string(k);
      s += ':';
      s.append(static_cast<std::size_t>(50 + (k * 37) % 250), 'x');
      return s;
    };
    for (int k = 1; k <= 200; ++k) feed(*t, {text(k)});
    ::unlink(filler.c_str());
    for (int k = 201; k <= 220; ++k) feed(*t, {text(k)});

    const std::string content = ReadText(mnt + "/app.log").value_or("");
    std::size_t kept = 0;
    int last = 0;
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t end = content.find('\n', at);
      const std::string line = content.substr(at, end - at);
      const int k = std::atoi(line.c_str() + 1);
      if (end == std::string::npos || k <= last || line != text(k)) {
        std::printf("after line #%d: %s\n", last, line.substr(0, 60).c_str());
        return 1;
      }
      last = k;
      ++kept;
      at = end + 1;
    }
    const std::size_t printed = lineCount(errors->String());
    std::printf("%zu lines kept, %zu lost, %zu printed, the last #%d\n", kept, 220 - kept, printed, last);
    return last == 220 && printed == 220 - kept && kept < 200 ? 0 : 1;
  };
  const testing::ChildResult r = testing::RunInChild([&] {
    const int status = run();
    std::fflush(stdout);
    return status;
  });
  if (r.status == 77) GTEST_SKIP() << "no mount namespace or tmpfs here: " << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  std::printf("%s", r.output.c_str());
}

TEST_F(FileTargetTest, AFailedRenameIsPrintedAndTheFileIsBegunAgain) {
  auto t = opened(kDated, 5);
  feed(*t, {"abc"});
  std::filesystem::remove(tmp / kToday);  // gone from under the open file
  feed(*t, {"def"});
  const std::string printed = errors->String();
  EXPECT_TRUE(printed.starts_with("rename " + tmp / kToday + " ")) << printed;
  EXPECT_EQ(lineCount(printed), 1u) << printed;
  EXPECT_EQ(t->CountFiles(), 2) << "the backup is recorded all the same";
  feed(*t, {"g"});
  EXPECT_EQ(content(kToday), "g\n");
}

// Removing the log directory (to free space, say) while the target writes:
// the lines of that second go with the deleted file; from the next second
// on the file is made anew, with its directory and its link.
TEST_F(FileTargetTest, AFileDeletedFromUnderTheTargetIsMadeAgainWithinASecond) {
  auto t = opened();
  feed(*t, {"a"});
  std::filesystem::remove_all(tmp / "logs");
  feed(*t, {"lost with the file"});
  clock.Advance(1s);
  feed(*t, {"b", "c"});
  EXPECT_EQ(content(kToday), "b\nc\n");
  EXPECT_EQ(LinkContent(tmp / "logs/app_latest.log"), tmp / kToday);
  EXPECT_EQ(errors->String(), "");
}

// The open file is deleted from under the target (its directory removed
// and made again), and within the same second another user puts a second
// name of their own file at its name. The next rotation renames nothing
// but the file written: the planted name stays where it is, and is refused
// as the new file.
TEST_F(FileTargetTest, ARotationRenamesNoFileButTheOneWritten) {
  WriteText(tmp / "outside.txt", "not the target's\n");
  auto t = opened("logs/app.log", 10);
  t->DisableSymlink = true;
  feed(*t, {"a"});
  std::filesystem::remove_all(tmp / "logs");
  std::filesystem::create_directory(tmp / "logs");
  std::filesystem::create_hard_link(tmp / "outside.txt", tmp / "logs/app.log");
  feed(*t, {"beyond MaxBytes"});
  const std::string name = tmp / "logs/app.log";
  const std::string printed = errors->String();
  EXPECT_TRUE(printed.starts_with("rename " + name + " " + name + ".")) << printed;
  EXPECT_NE(printed.find(": not the file being written, left in place\n"), std::string::npos) << printed;
  EXPECT_EQ(RegularFiles(tmp / "logs"), std::vector<std::string>{"app.log"});
  EXPECT_EQ(content("logs/app.log"), "not the target's\n");
  EXPECT_EQ(t->Fd(), -1) << "the planted name is refused as the new file";
}

// A name whose backups' names would not fit in a name of the file system
// could never rotate and would grow without bound: Open refuses it, once,
// and the core leaves the target out. Without rotation it is fine.
TEST_F(FileTargetTest, ANameTooLongToRotateIsRefusedAtTheOpening) {
  struct Case {
    std::size_t length;  // of the file's own name; a backup adds 21 bytes
    bool rotate;
    bool refused;
  } cases[] = {{234, true, false}, {235, true, true}, {250, true, true}, {250, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.rotate ? " bytes, rotating" : " bytes, not rotating"));
    const std::string name = std::string(c.length - 4, 'n') + ".log";
    auto t = target(name);
    t->Rotate = c.rotate;
    t->MaxBytes = 10;
    t->BackupCount = 3;
    t->DisableSymlink = true;  // its name would be longer still
    const base::Error err = t->Open(errors);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << err.Text();
    if (c.refused) {
      EXPECT_EQ(err.Text(), "FileTarget.FileName cannot rotate: the backups of " + tmp / name +
                                " would have names of " + std::to_string(c.length + 21) +
                                " bytes, more than the 255 of a name");
      continue;
    }
    feedWithin(*t, {"aaaaaaaaaaaa", "bbbbbbbbbbbb"});
    EXPECT_EQ(backupsOf(name).size(), c.rotate ? 2u : 0u);
    std::filesystem::remove_all(tmp / "logs");
    std::filesystem::create_directory(tmp / "logs");
    for (const auto& f : RegularFiles(tmp.Path())) std::filesystem::remove(tmp / f);
  }
  EXPECT_EQ(errors->String(), "");

  // Through a logger: one report, and the other targets go on.
  auto printed = std::make_shared<MemoryWriter>();
  auto recorder = std::make_shared<testing::RecordingTarget>();
  auto logger = testing::QuietLogger({recorder});
  testing::Configure(*logger, [&](CoreSettings& s) { s.ErrorWriter = printed; });
  logger->AddTarget(target(std::string(240, 'n') + ".log"));
  logger->Info("kept by the other target");
  logger->Close();
  EXPECT_EQ(lineCount(printed->String()), 1u) << printed->String();
  EXPECT_TRUE(printed->String().starts_with("Failed to open target: FileTarget.FileName cannot rotate: "));
  const std::vector<std::string> events = recorder->Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "kept by the other target"), events.end());
}

}  // namespace
}  // namespace startup::log
