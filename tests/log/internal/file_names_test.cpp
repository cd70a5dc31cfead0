// The names of the file target's files: a configured name split at its date
// placeholder, backup names, and the backup suffix the retention scan
// recognises.
#include "startup/log/internal/file_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace startup::log::internal {
namespace {

using testing::ScopedCwd;
using testing::ScopedTz;
using testing::TempDir;
using testing::Utc;

// "$" in a want text stands for the working directory.
std::string expand(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, dir);
  return text;
}

// "^" in a pattern marks where the date goes (dateAt); it stands for "%v".
TEST(DateFormatFilename, SplitsAtThePlaceholderAgainstTheWorkingDirectory) {
  struct Case {
    std::string name;
    std::string prefix, suffix, layout, pattern;
    bool prefixIsDir;
  } cases[] = {
      {"app.log", "$/app.log", "", "", "$/app.log", false},
      {"logs/app_{date:20060102}.log", "$/logs/app_", ".log", "20060102", "$/logs/app_^.log", false},
      {"logs/{date:2006-01-02}.log", "$/logs", ".log", "2006-01-02", "$/logs/^.log", true},
      {"{date:20060102}.log", "$", ".log", "20060102", "$/^.log", true},
      // No closing brace: no date at all, the name is the text before it.
      {"logs/app_{date:20060102.log", "$/logs/app_", "", "", "$/logs/app_", false},
      // Backslashes in the layout and the suffix are used as slashes.
      {"logs/{date:2006\\01\\02}.log", "$/logs", ".log", "2006/01/02", "$/logs/^.log", true},
      {"logs/app_{date:2006\\01}\\x.log", "$/logs/app_", "/x.log", "2006/01", "$/logs/app_^/x.log", false},
      // An empty placeholder leaves the layout empty: no date, the pattern
      // keeps the characters %v.
      {"logs/app_{date:}.log", "$/logs/app_", ".log", "", "$/logs/app_%v.log", false},
      // A trailing backslash names a directory too, though on this system it
      // is an ordinary character of the directory's name.
      {"logs\\{date:20060102}.log", "$/logs\\", ".log", "20060102", "$/logs\\/^.log", true},
      // Absolute names are cleaned, and only the first placeholder counts.
      {"/var//log/./x/../app_{date:06}.log", "/var/log/app_", ".log", "06", "/var/log/app_^.log", false},
      {"logs//{date:2006}/{date:01}.log", "$/logs", "/{date:01}.log", "2006", "$/logs/^/{date:01}.log", true},
      // A name that begins with a dot stays in its directory: the last
      // element before the placeholder is part of the file's name.
      {".{date:20060102}.log", "$/.", ".log", "20060102", "$/.^.log", false},
      {"logs/..{date:20060102}.log", "$/logs/..", ".log", "20060102", "$/logs/..^.log", false},
      // A "%v" of the name's own is not where the date goes.
      {"a%vb/logs/app_{date:20060102}.log", "$/a%vb/logs/app_", ".log", "20060102", "$/a%vb/logs/app_^.log", false},
      {"a%vb/{date:20060102}_%v.log", "$/a%vb", "_%v.log", "20060102", "$/a%vb/^_%v.log", true},
      {"/%v/{date:2006}", "/%v", "", "2006", "/%v/^", true},
      // A ".." after the placeholder takes the date's element away.
      {"logs/{date:2006}/../app.log", "$/logs", "/../app.log", "2006", "$/logs/app.log", true},
      {"logs/{date:2006}/x/../app.log", "$/logs", "/x/../app.log", "2006", "$/logs/^/app.log", true},
      {"/{date:2006}.log", "/", ".log", "2006", "/^.log", true},
  };
  TempDir tmp;
  ASSERT_TRUE(tmp.Made());
  ScopedCwd cwd(tmp.Path());
  ASSERT_TRUE(cwd.Ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatedName d = DateFormatFilename(c.name);
    EXPECT_FALSE(d.err) << d.err.Text();
    EXPECT_EQ(d.prefix, expand(c.prefix, tmp.Path()));
    EXPECT_EQ(d.suffix, c.suffix);
    EXPECT_EQ(d.layout, c.layout);
    std::string pattern = expand(c.pattern, tmp.Path());
    const std::size_t mark = pattern.find('^');
    if (mark != std::string::npos) pattern.replace(mark, 1, "%v");
    EXPECT_EQ(d.pattern, pattern);
    EXPECT_EQ(d.dateAt, mark);
    EXPECT_EQ(d.prefixIsDir, c.prefixIsDir);
  }
}

// A directory given as data: a relative name is taken from it (a "{date:"
// or "%v" in it is part of its path, never the date's place), an absolute
// name is not, and the working directory plays no part.
TEST(DateFormatFilename, TakesARelativeNameFromTheDirectoryGiven) {
  struct Case {
    std::string directory, name, prefix, pattern;
  } cases[] = {
      {"/opt/app", "data/logs/startup_{date:20060102}.log", "/opt/app/data/logs/startup_",
       "/opt/app/data/logs/startup_^.log"},
      {"/opt/x{date:2006}y", "data/logs/startup_{date:20060102}.log", "/opt/x{date:2006}y/data/logs/startup_",
       "/opt/x{date:2006}y/data/logs/startup_^.log"},
      {"/opt/{date:01}%v", "logs/{date:20060102}.log", "/opt/{date:01}%v/logs", "/opt/{date:01}%v/logs/^.log"},
      {"/opt/app/", "../app.log", "/opt/app.log", "/opt/app.log"},
      {"/opt/app", "/srv/{date:2006}.log", "/srv", "/srv/^.log"},
  };
  TempDir tmp;
  ASSERT_TRUE(tmp.Made());
  ASSERT_EQ(::mkdir((tmp / "gone").c_str(), 0700), 0);
  ScopedCwd cwd(tmp / "gone");
  ASSERT_TRUE(cwd.Ok());
  ASSERT_EQ(::rmdir((tmp / "gone").c_str()), 0);  // the working directory cannot even be named
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory + " + " + c.name);
    DatedName d = DateFormatFilename(c.name, c.directory);
    EXPECT_FALSE(d.err) << d.err.Text();
    EXPECT_EQ(d.prefix, c.prefix);
    std::string pattern = c.pattern;
    const std::size_t mark = pattern.find('^');
    if (mark != std::string::npos) pattern.replace(mark, 1, "%v");
    EXPECT_EQ(d.pattern, pattern);
    EXPECT_EQ(d.dateAt, mark);
  }
}

TEST(FillPattern, PutsTheDateWhereTheNameResolvedItAndNowhereElse) {
  struct Case {
    std::string pattern;
    std::size_t dateAt;
    std::string filled, link;
  } cases[] = {
      {"/srv/logs/app_%v.log", 14, "/srv/logs/app_20240115.log", "/srv/logs/app_latest.log"},
      {"/srv/a%vb/app_%v.log", 14, "/srv/a%vb/app_20240115.log", "/srv/a%vb/app_latest.log"},
      {"/srv/logs/%v_%v.log", 10, "/srv/logs/20240115_%v.log", "/srv/logs/latest_%v.log"},
      // No date: the pattern is the name, and the link gets ".latest".
      {"/srv/logs/app_%v.log", std::string::npos, "/srv/logs/app_%v.log", "/srv/logs/app_%v.latest.log"},
      {"/srv/applog", std::string::npos, "/srv/applog", "/srv/applog.latest.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fillPattern(c.pattern, c.dateAt, "20240115"), c.filled) << c.pattern;
    EXPECT_EQ(defaultSymlinkName(c.pattern, c.dateAt), c.link) << c.pattern;
  }
}

TEST(DateFormatFilename, AVanishedWorkingDirectoryIsAnError) {
  TempDir tmp;
  ASSERT_TRUE(tmp.Made());
  ASSERT_EQ(::mkdir((tmp / "gone").c_str(), 0700), 0);
  ScopedCwd cwd(tmp / "gone");
  ASSERT_TRUE(cwd.Ok());
  ASSERT_EQ(::rmdir((tmp / "gone").c_str()), 0);

  DatedName plain = DateFormatFilename("app.log");
  EXPECT_TRUE(plain.err);
  EXPECT_EQ(plain.prefix, "");
  EXPECT_EQ(plain.pattern, "");

  DatedName dated = DateFormatFilename("logs/app_{date:20060102}.log");
  EXPECT_TRUE(dated.err);
  EXPECT_EQ(dated.prefix, "logs/app_") << "the directory part comes back unchanged";
  EXPECT_EQ(dated.pattern, "");
  EXPECT_EQ(dated.layout, "");

  // An absolute name needs no working directory.
  EXPECT_FALSE(DateFormatFilename("/srv/{date:2006}.log").err);
}

TEST(BackupName, FourteenDigitsOfLocalTimeThenFiveOfTheFractionCut) {
  struct Case {
    const char* tz;
    base::TimePoint at;
    std::string suffix;
  } cases[] = {
      {"UTC0", Utc(2024, 1, 15, 10, 30, 45, 123'456'789), ".20240115103045.12345"},
      {"XYZ-5:30", Utc(2024, 1, 15, 10, 30, 45, 123'456'789), ".20240115160045.12345"},
      // Cut, never rounded: the last moment of a year stays in that year.
      {"UTC0", Utc(2024, 12, 31, 23, 59, 59, 999'999'999), ".20241231235959.99999"},
      {"UTC0", Utc(2024, 1, 15, 0, 0, 0, 9'999), ".20240115000000.00000"},
      {"UTC0", Utc(2024, 1, 15, 0, 0, 0, 10'000), ".20240115000000.00001"},
      // The local date, not the UTC one.
      {"XYZ-5:30", Utc(2024, 1, 15, 20, 0, 0, 10'000), ".20240116013000.00001"},
      {"ABC+3", Utc(2024, 3, 1, 1, 2, 3, 500'000'000), ".20240229220203.50000"},
  };
  ScopedTz tz("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz + std::string(" ") + c.suffix);
    tz.Set(c.tz);
    const std::string name = "/srv/logs/app_20240115.log";
    const std::string b = backupName(name, c.at);
    EXPECT_EQ(b, name + c.suffix);
    EXPECT_EQ(backupSuffixLength(b), c.suffix.size()) << "the scan recognises every backup name made";
  }
}

TEST(UniqueBackupName, MovesOnWhileTakenAndStopsAtWhatItCannotTell) {
  using P = Presence;
  const base::TimePoint at = Utc(2024, 1, 15, 10, 30, 45, 123'456'789);
  const std::string name = "/srv/app.log";
  struct Case {
    std::string label;
    std::vector<P> looks;  // what each look finds, in order; Absent after the list
    std::optional<std::string> want;
    int wantLooks;
  } cases[] = {
      {"free", {}, name + ".20240115103045.12345", 1},
      {"taken twice", {P::Present, P::Present}, name + ".20240115103045.12347", 3},
      // A name too long, a directory that cannot be searched, a loop of
      // links: the search ends, and the rename will say why.
      {"cannot tell", {P::Unknown}, name + ".20240115103045.12345", 1},
      {"taken, then cannot tell", {P::Present, P::Unknown}, name + ".20240115103045.12346", 2},
      {"every name taken", std::vector<P>(kBackupNameTries, P::Present), std::nullopt, kBackupNameTries},
  };
  ScopedTz tz("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int looks = 0;
    auto presence = [&](const std::string& path) {
      EXPECT_TRUE(path.starts_with(name + ".")) << path;
      const auto k = static_cast<std::size_t>(looks++);
      return k < c.looks.size() ? c.looks[k] : P::Absent;
    };
    EXPECT_EQ(uniqueBackupName(name, at, presence), c.want);
    EXPECT_EQ(looks, c.wantLooks);
  }
}

TEST(BackupSuffix, OnlyADotFourteenOrMoreDigitsADotAndFiveDigitsAtTheEnd) {
  struct Case {
    std::string name;
    std::string withoutSuffix;
  } cases[] = {
      {"app.log.20240114093000.00042", "app.log"},
      {"app.log.202401140930001234.00042", "app.log"},  // more than fourteen digits
      {".20240114093000.00042", ""},
      {"app.log.2024011409300.00042", "app.log.2024011409300.00042"},      // thirteen digits
      {"app.log.20240114093000.0004", "app.log.20240114093000.0004"},      // four after the dot
      {"app.log.20240114093000.000421", "app.log.20240114093000.000421"},  // six after the dot
      {"app.log.20240114093000_00042", "app.log.20240114093000_00042"},
      {"app.log20240114093000.00042", "app.log20240114093000.00042"},  // no dot before the digits
      {"app.log.2024011409300a.00042", "app.log.2024011409300a.00042"},
      {"app.log.20240114093000.00042.bak", "app.log.20240114093000.00042.bak"},
      {"20240114093000.00042", "20240114093000.00042"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string rest = c.name;
    rest.resize(rest.size() - backupSuffixLength(rest));
    EXPECT_EQ(rest, c.withoutSuffix) << c.name;
  }
}

}  // namespace
}  // namespace startup::log::internal
