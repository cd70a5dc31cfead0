#include "startup/base/time_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace
}  // namespace startup::base
