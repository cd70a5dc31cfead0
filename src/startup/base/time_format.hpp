// Formatting wall-clock time by a layout written with reference tokens: the
// fields of the moment 2006-01-02 15:04:05.999999999 -0700 MST (Monday,
// January) stand for the fields of the time being formatted.
//
// Tokens: 2006 06 (year); January Jan 01 1 (month); Monday Mon (weekday);
// 02 2 _2 (day); 002 (day of the year); 15 03 3 (hour); 04 4 (minute);
// 05 5 (second); PM pm; MST (zone abbreviation); -0700 -07:00 -07 Z0700
// Z07:00 (zone offset; the Z forms print Z for a zero offset); a "." or ","
// followed by a run of 0s or 9s that no further digit follows is the
// fraction of the second with as many digits (at most nine), cut rather
// than rounded; with 9s trailing zeros are dropped, and the separator too
// when nothing is left. "Jan" and "Mon" followed by a small letter are not
// tokens. Everything else prints as it stands.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace startup::base {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// The broken-down local time of t and its nanoseconds within the second.
struct LocalTime {
  std::tm tm{};
  long nanos = 0;
};
// Converted under a lock that the logging library holds around fork, so
// that a forked child never waits for a conversion of another thread's.
LocalTime ToLocal(TimePoint t);

// Appends t, in the local time zone, formatted by layout.
void AppendTime(std::string& out, const LocalTime& t, std::string_view layout);

std::string FormatTime(TimePoint t, std::string_view layout);

// A text as long as the longest AppendTime can give for layout at any time
// point, its literal text kept as it stands, so that a name made with it
// shows the longest each of its path elements can be: every token at its
// widest ("September" for January, "Wednesday" for Monday, "Sep" and "Wed",
// two digits for a day, an hour or a month, three for a day of the year,
// four for a year, every fraction digit, a zone offset with its minutes and
// seconds rather than "Z"). A zone abbreviation (MST) counts six bytes, the
// most the time-zone database gives one, or as many as now's when that is
// longer.
std::string WidestTime(std::string_view layout, const LocalTime& now);

// Nanoseconds since the Unix epoch.
std::int64_t UnixNano(TimePoint t);

}  // namespace startup::base
