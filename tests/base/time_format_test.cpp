#include "startup/base/time_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace startup::base {
namespace {

// 2024-01-05 08:05:09.123456789 UTC, a Friday, day 5 of the year.
LocalTime sample(long nanos = 123456789) {
  LocalTime t;
  t.tm.tm_year = 124;
  t.tm.tm_mon = 0;
  t.tm.tm_mday = 5;
  t.tm.tm_hour = 8;
  t.tm.tm_min = 5;
  t.tm.tm_sec = 9;
  t.tm.tm_wday = 5;
  t.tm.tm_yday = 4;
  t.tm.tm_gmtoff = 0;
  t.tm.tm_zone = "UTC";
  t.nanos = nanos;
  return t;
}

std::string fmt(const LocalTime& t, std::string_view layout) {
  std::string out;
  AppendTime(out, t, layout);
  return out;
}

TEST(FormatTime, ReferenceTokens) {
  struct {
    const char* layout;
    const char* want;
  } cases[] = {
      {"20060102", "20240105"},
      {"2006-01-02 15:04:05", "2024-01-05 08:05:09"},
      {"2006/01/02", "2024/01/05"},
      {"06 1 2 3 4 5", "24 1 5 8 5 9"},
      {"_2|002|__2", " 5|005|  5"},
      {"Jan January Mon Monday", "Jan January Fri Friday"},
      {"Janet Monk", "Janet Monk"},
      {"03:04 PM pm", "08:05 AM am"},
      {"MST -0700 -07:00 -07 Z0700 Z07:00", "UTC +0000 +00:00 +00 Z Z"},
      {".000|.999|,000000|.000000000000", ".123|.123|,123456|.123456789"},
      {"05.00012", "09.00015"},  // a run followed by a digit is no fraction: ".", "0", "0", "01", "2"
      {"x_2006y", "x_2024y"},
      {"literal: abc {} %v", "literal: abc {} %v"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(sample(), c.layout), c.want) << "layout \"" << c.layout << "\"";
}

TEST(FormatTime, FractionsCutNotRoundedAndNinesTrimmed) {
  EXPECT_EQ(fmt(sample(999999999), ".00000"), ".99999");
  EXPECT_EQ(fmt(sample(120000000), ".999"), ".12");
  EXPECT_EQ(fmt(sample(0), ".999"), "");
  EXPECT_EQ(fmt(sample(0), ".000"), ".000");
}

TEST(FormatTime, AfternoonAndOffsets) {
  LocalTime t = sample();
  t.tm.tm_hour = 0;
  EXPECT_EQ(fmt(t, "3 15 PM"), "12 00 AM");
  t.tm.tm_hour = 23;
  EXPECT_EQ(fmt(t, "3 03 15 PM"), "11 11 23 PM");
  t.tm.tm_gmtoff = -(5 * 3600 + 30 * 60);
  EXPECT_EQ(fmt(t, "-0700 Z07:00 -07:00:00"), "-0530 -05:30 -05:30:00");
}

TEST(FormatTime, UsesTheLocalZone) {
  setenv("TZ", "UTC", 1);
  tzset();
  TimePoint t = Clock::from_time_t(1706688309);  // 2024-01-31 08:05:09 UTC
  EXPECT_EQ(FormatTime(t, "2006-01-02 15:04:05"), "2024-01-31 08:05:09");
  setenv("TZ", "IST-5:30", 1);  // a POSIX rule, no zone files needed
  tzset();
  EXPECT_EQ(FormatTime(t, "20060102 1504"), "20240131 1335");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(UnixNano(t), 1706688309000000000LL);
}

// The widest text of each token, literal text kept (slashes too, so that
// each path element of a name made with it is its longest).
TEST(WidestTime, EveryTokenAtItsWidest) {
  struct {
    const char* layout;
    const char* want;
  } cases[] = {
      {"January Jan Monday Mon", "September Sep Wednesday Wed"},
      {"2006-01-02 15:04:05", "2006-12-31 23:59:59"},
      {"06 1 2 _2 002 __2 3 03 4 5 PM pm", "06 12 31 31 366 366 12 12 59 59 PM pm"},
      {"-0700 -07:00 -07 -070000 -07:00:00", "-0330 -03:30 -03 -033045 -03:30:45"},
      {"Z0700 Z07:00 Z07 Z070000 Z07:00:00", "-0330 -03:30 -03 -033045 -03:30:45"},
      {".000|.999|,000000000000|.9", ".999|.999|,999999999|.9"},
      {"logs/2006/January/app_02.log", "logs/2006/September/app_31.log"},
      {"Janet Monk x_2006y {} %v", "Janet Monk x_2006y {} %v"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WidestTime(c.layout, sample()), c.want) << "layout \"" << c.layout << "\"";

  // A zone abbreviation counts six bytes, or more when the zone's own is longer.
  EXPECT_EQ(WidestTime("[MST]", sample()).size(), 8u);
  LocalTime t = sample();
  t.tm.tm_zone = "ABCDEFGH";
  EXPECT_EQ(WidestTime("[MST]", t), "[ABCDEFGH]");
}

// No moment gives a longer text than WidestTime, and for every token some
// moment gives one as long: each day of a leap year and the year before,
// at noon and at a second to midnight, at several fractions, in zones
// without an offset, east (whole minutes) and west (with seconds).
TEST(WidestTime, NoMomentGivesALongerTextAndSomeAsLong) {
  const std::vector<std::string> tokens = {"Monday", "Mon",    "January", "Jan",       "2006",      "06",
                                           "01",     "1",      "02",      "2",         "_2",        "002",
                                           "__2",    "15",     "03",      "3",         "04",        "4",
                                           "05",     "5",      "PM",      ".000",      ".999",      ",999999999999",
                                           "-0700",  "-07:00", "-07",     "-070000",   "-07:00:00", "Z0700",
                                           "Z07:00", "Z07",    "Z070000", "Z07:00:00", "MST"};
  std::map<std::string, std::size_t> longest;
  for (const char* zone : {"UTC0", "<+0530>-5:30", "<-033045>3:30:45"}) {
    testing::ScopedTz tz(zone);
    for (std::int64_t day = 1672531200; day < 1735689600; day += 86400) {  // 2023 and 2024, in UTC
      for (std::int64_t second : {0, 12 * 3600, 24 * 3600 - 1}) {
        for (long nanos : {0L, 100000000L, 123456789L}) {
          const LocalTime t = ToLocal(Clock::from_time_t(day + second) + std::chrono::nanoseconds(nanos));
          for (const std::string& token : tokens) {
            std::string out;
            AppendTime(out, t, token);
            ASSERT_LE(out.size(), WidestTime(token, t).size()) << token << " gave " << out;
            longest[token] = std::max(longest[token], out.size());
          }
        }
      }
    }
  }
  for (const std::string& token : tokens) {
    if (token == "MST") continue;  // no zone here has six bytes
    EXPECT_EQ(longest[token], WidestTime(token, sample()).size()) << token;
  }
}

}  // namespace
}  // namespace startup::base
