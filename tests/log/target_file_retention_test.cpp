// The file target's retention: the oldest recorded files deleted beyond
// BackupCount at each switch, and nothing but the files it recorded.
#include <gtest/gtest.h>

#include "file_target_fixture.hpp"
#include "startup/log/target_file.hpp"

namespace startup::log {
namespace {

using namespace fixture;

class FileTargetRetention : public FileTargetTest {};

// ---- Trimming ----

TEST_F(FileTargetRetention, BackupCountBoundsTheFilesTheCurrentOneIncluded) {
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
TEST_F(FileTargetRetention, ARestartOnTheSameDayKeepsTheDaysEarlierLinesInABackup) {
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
TEST_F(FileTargetRetention, AFileWrittenAgainAfterTheClockWentBackIsKeptForItsLaterRecord) {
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
TEST_F(FileTargetRetention, AFileBegunAgainAfterReopeningKeepsOneRecord) {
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
TEST_F(FileTargetRetention, TheFirstFileJoinsTheFilesTheScanKept) {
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

TEST_F(FileTargetRetention, AFailedDeletionWhileTrimmingIsPrintedAndTheTrimmingGoesOn) {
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
TEST_F(FileTargetRetention, TheTrimmingDeletesNothingButTheFilesItRecorded) {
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
TEST_F(FileTargetRetention, TheLatestLinkMadeAnewIsTrimmedLikeTheLinkTheScanRecorded) {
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

TEST_F(FileTargetRetention, ForgottenFilesAreNeitherCountedNorDeleted) {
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

}  // namespace
}  // namespace startup::log
