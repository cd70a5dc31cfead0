// The file target: opening, the dated file and its latest link, the lines,
// and rotation by size and by date. Entries are handed to Process directly,
// as the dispatcher would, with a clock the test moves (file_target_fixture).
// Retention and the file system's refusals have files of their own; many
// threads through a real logger are in faults_test.
#include "startup/log/target_file.hpp"

#include <gtest/gtest.h>

#include "file_target_fixture.hpp"

namespace startup::log {
namespace {

using namespace fixture;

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

// Given Directory open already, the target reaches its files from that
// descriptor: the directory moved away after the caller opened it, and
// another put at its path, still gets the lines, while messages name it
// by Directory.
TEST_F(FileTargetTest, TakesRelativeNamesFromTheDirectoryItIsHandedOpen) {
  const std::string base = tmp / "base", moved = tmp / "moved";
  std::filesystem::create_directories(base + "/logs");
  base::Fd held(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  std::filesystem::rename(base, moved);
  std::filesystem::create_directories(base + "/logs");
  auto t = NewFileTarget();
  t->Directory = base;
  t->DirectoryFd = std::move(held);
  t->FileName = "logs/app_{date:20060102}.log";
  t->Now = clock.Fn();
  ASSERT_FALSE(t->Open(errors));
  feed(*t, {"line"});
  shutDown(*t);
  EXPECT_EQ(ReadText(moved + "/logs/app_20240115.log").value_or("<missing>"), "line\n");
  EXPECT_FALSE(Exists(base + "/logs/app_20240115.log")) << "opened again by its path";
  EXPECT_EQ(t->openedFile(), base + "/logs/app_20240115.log");
  EXPECT_EQ(errors->String(), "");
}

// A name whose backups' names would not fit in a name of the file system
// could never rotate and would grow without bound: Open refuses it, once,
// and the core leaves the target out. Without rotation it is fine. A date
// in the name counts at its longest, whatever the day: a month's name that
// fits in May is refused when "September" would not fit.
TEST_F(FileTargetTest, ANameTooLongToRotateIsRefusedAtTheOpening) {
  clock.Set(Utc(2024, 5, 13, 10, 30));  // a Monday in May: short names of both
  struct Case {
    std::string stem;     // the file's own name before ".log", its placeholder included
    std::string today;    // what the placeholder gives on that day
    std::size_t longest;  // the longest backup's name, in bytes: a backup adds 21 to the file's
    bool rotate;
    bool refused;
  } cases[] = {
      {std::string(230, 'n'), "", 255, true, false},
      {std::string(231, 'n'), "", 256, true, true},
      {std::string(246, 'n'), "", 271, true, true},
      {std::string(246, 'n'), "", 271, false, false},
      {std::string(221, 'm') + "{date:January}", "May", 255, true, false},   // "September" fits
      {std::string(222, 'm') + "{date:January}", "May", 256, true, true},    // "May" fits, "September" not
      {std::string(222, 'w') + "{date:Monday}", "Monday", 256, true, true},  // "Wednesday" does not fit
      {std::string(227, 'm') + "{date:Jan}", "May", 255, true, false},       // three letters in every month
      {std::string(220, 'd') + "{date:2006-01-02}", "2024-05-13", 255, true, false},
      {std::string(221, 'd') + "{date:2006-01-02}", "2024-05-13", 256, true, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.stem + ".log";
    SCOPED_TRACE(name.substr(name.find_first_not_of(name[0])) + ", " + std::to_string(name.size()) +
                 (c.rotate ? " bytes, rotating" : " bytes, not rotating"));
    auto t = target(name);
    t->Rotate = c.rotate;
    t->MaxBytes = 10;
    t->BackupCount = 3;
    t->DisableSymlink = true;  // its name would be longer still
    const base::Error err = t->Open(errors);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << err.Text();
    if (c.refused) {
      EXPECT_EQ(err.Text(), "FileTarget.FileName cannot rotate: the backups of " + tmp / name +
                                " would have names of " + std::to_string(c.longest) +
                                " bytes, more than the 255 of a name");
      continue;
    }
    feedWithin(*t, {"aaaaaaaaaaaa", "bbbbbbbbbbbb"});
    const std::size_t at = c.stem.find('{');
    const std::string file = at == std::string::npos ? name : c.stem.substr(0, at) + c.today + ".log";
    EXPECT_EQ(backupsOf(file).size(), c.rotate ? 2u : 0u);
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
    EXPECT_EQ(printedTo->String(), "FileTarge write error: " + phrase + cause + "\n" + phrase + cause + "\n");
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

}  // namespace
}  // namespace startup::log
