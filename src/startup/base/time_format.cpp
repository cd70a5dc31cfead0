/*
 * Formats a time by walking a layout from left to right: at each position tokenAt either names a
 * token, whose text is then appended, or finds none, and the byte is copied as it stands. The time
 * is first converted to local fields under a lock shared through LocalTimeLock, and the formatting
 * itself reads only those fields. WidestTime walks the layout the same way but puts sample texts
 * of the greatest length in place of the fields. The two walks share tokenAt, so a new token needs
 * a case in both appendToken and widestToken.
 */
#include "startup/base/time_format.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "startup/base/local_time_lock.hpp"

namespace startup::base {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// None stands for literal text. Hour is padded to two digits like the Zero tokens; of the
// FracSecond pair, 0 keeps trailing zeros and 9 drops them.
enum class Token {
  None,
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  pm,
  TZ,
  ISO8601TZ,
  ISO8601SecondsTZ,
  ISO8601ShortTZ,
  ISO8601ColonTZ,
  ISO8601ColonSecondsTZ,
  NumTZ,
  NumSecondsTz,
  NumShortTZ,
  NumColonTZ,
  NumColonSecondsTZ,
  FracSecond0,
  FracSecond9,
};

// What tokenAt found. With the default, None, length is 0, so the caller must step over the
// literal byte itself or its loop would not end.
struct Chunk {
  Token token = Token::None;
  std::size_t start = 0;   // where the token begins in the layout
  std::size_t length = 0;  // how many layout bytes it takes
  int digits = 0;          // fraction digits
  char separator = '.';    // fraction separator
};

// substr throws when i is past the end, so i may be at most s.size(); near the end the shorter
// rest simply fails to match.
bool startsWith(std::string_view s, std::size_t i, std::string_view prefix) {
  return s.substr(i, prefix.size()) == prefix;
}

bool lowerAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= 'a' && s[i] <= 'z'; }

bool digitAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The token that begins at position i, if any.
Chunk tokenAt(std::string_view l, std::size_t i) {
  auto is = [&](std::string_view p) { return startsWith(l, i, p); };
  auto tok = [&](Token t, std::size_t n) { return Chunk{t, i, n}; };
  switch (l[i]) {
    case 'J':
      if (is("January")) return tok(Token::LongMonth, 7);
      // A small letter after it means an ordinary word: "Janet" prints as it stands.
      if (is("Jan") && !lowerAt(l, i + 3)) return tok(Token::Month, 3);
      break;
    case 'M':
      if (is("Monday")) return tok(Token::LongWeekDay, 6);
      if (is("Mon") && !lowerAt(l, i + 3)) return tok(Token::WeekDay, 3);
      if (is("MST")) return tok(Token::TZ, 3);
      break;
    case '0':
      if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
        constexpr Token zero[] = {Token::ZeroMonth,  Token::ZeroDay,    Token::ZeroHour12,
                                  Token::ZeroMinute, Token::ZeroSecond, Token::Year};
        // The second digit picks the entry: "04" gives index 3, ZeroMinute, and "06" gives index
        // 5, Year.
        return tok(zero[l[i + 1] - '1'], 2);
      }
      if (is("002")) return tok(Token::ZeroYearDay, 3);
      break;
    case '1':
      // Tested before the lone "1", which would otherwise take the first digit of "15" and leave
      // "5" to read as the second.
      if (is("15")) return tok(Token::Hour, 2);
      return tok(Token::NumMonth, 1);
    case '2':
      if (is("2006")) return tok(Token::LongYear, 4);
      return tok(Token::Day, 1);
    case '_':
      if (is("_2")) {
        // "_2006" is a literal "_" followed by the long year.
        if (is("_2006")) return Chunk{Token::LongYear, i + 1, 4};
        return tok(Token::UnderDay, 2);
      }
      if (is("__2")) return tok(Token::UnderYearDay, 3);
      break;
    case '3': return tok(Token::Hour12, 1);
    case '4': return tok(Token::Minute, 1);
    case '5': return tok(Token::Second, 1);
    case 'P':
      if (is("PM")) return tok(Token::PM, 2);
      break;
    case 'p':
      if (is("pm")) return tok(Token::pm, 2);
      break;
    case '-':
      // Longer forms come first where a shorter one is their beginning: tried too early, "-07"
      // would match in "-07:00" and leave ":00" as literal text.
      if (is("-070000")) return tok(Token::NumSecondsTz, 7);
      if (is("-07:00:00")) return tok(Token::NumColonSecondsTZ, 9);
      if (is("-0700")) return tok(Token::NumTZ, 5);
      if (is("-07:00")) return tok(Token::NumColonTZ, 6);
      if (is("-07")) return tok(Token::NumShortTZ, 3);
      break;
    case 'Z':
      if (is("Z070000")) return tok(Token::ISO8601SecondsTZ, 7);
      if (is("Z07:00:00")) return tok(Token::ISO8601ColonSecondsTZ, 9);
      if (is("Z0700")) return tok(Token::ISO8601TZ, 5);
      if (is("Z07:00")) return tok(Token::ISO8601ColonTZ, 6);
      if (is("Z07")) return tok(Token::ISO8601ShortTZ, 3);
      break;
    case '.':
    case ',':
      if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
        char ch = l[i + 1];
        std::size_t j = i + 1;
        while (j < l.size() && l[j] == ch) ++j;
        // ".000" is a token with 3 digits; in ".0001" the dot is no token and the scan goes on
        // behind it.
        if (!digitAt(l, j)) {
          Chunk c = tok(ch == '0' ? Token::FracSecond0 : Token::FracSecond9, j - i);
          c.digits = static_cast<int>(j - i - 1);
          c.separator = l[i];
          return c;
        }
      }
      break;
    default: break;
  }
  return Chunk{};
}

// Digits come out lowest first into buf and are copied back in reverse. width counts digits only,
// not the sign, so -5 at width 2 gives "-05"; width 0 adds no padding.
void appendInt(std::string& out, long v, int width, char pad = '0') {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[24];
  int n = 0;
  // Runs at least once, so 0 prints as "0".
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int k = n; k < width; ++k) out += pad;
  while (n > 0) out += buf[--n];
}

// The sign is written from offset and the parts are taken from its absolute value: -12600 seconds
// gives 3 hours and 30 minutes, "-0330" or, with colon, "-03:30". Parts that the flags leave out
// are cut, not rounded.
void appendZone(std::string& out, long offset, bool zForUtc, bool colon, bool withMinutes, bool withSeconds) {
  if (zForUtc && offset == 0) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  long a = std::labs(offset);
  appendInt(out, a / 3600, 2);
  if (withMinutes) {
    if (colon) out += ':';
    appendInt(out, a / 60 % 60, 2);
  }
  if (withSeconds) {
    if (colon) out += ':';
    appendInt(out, a % 60, 2);
  }
}

// Writes nanos as nine digits with leading zeros, then keeps the first c.digits of them. 120000000
// gives ".120" for ".000" and ".12" for ".999"; nanos must lie within 0 to 999999999.
void appendFraction(std::string& out, long nanos, const Chunk& c) {
  int digits = c.digits > 9 ? 9 : c.digits;
  char buf[9];
  long v = nanos;
  for (int k = 8; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (c.token == Token::FracSecond9) {
    while (digits > 0 && buf[digits - 1] == '0') --digits;
    // Returns before the separator is written, so a fraction of zeros leaves no lone dot.
    if (digits == 0) return;
  }
  out += c.separator;
  out.append(buf, static_cast<std::size_t>(digits));
}

// tm_mon and tm_wday index the name tables unchecked, so t must hold a month of 0 to 11 and a
// weekday of 0 to 6.
void appendToken(std::string& out, const LocalTime& t, const Chunk& c) {
  const std::tm& tm = t.tm;
  const long year = tm.tm_year + 1900L;
  // Hours 0 and 12 both show as 12, while 13 shows as 1.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  switch (c.token) {
    case Token::None: break;
    case Token::LongMonth: out += kMonths[static_cast<std::size_t>(tm.tm_mon)]; break;
    case Token::Month: out += kMonths[static_cast<std::size_t>(tm.tm_mon)].substr(0, 3); break;
    case Token::NumMonth: appendInt(out, tm.tm_mon + 1, 0); break;
    case Token::ZeroMonth: appendInt(out, tm.tm_mon + 1, 2); break;
    case Token::LongWeekDay: out += kDays[static_cast<std::size_t>(tm.tm_wday)]; break;
    case Token::WeekDay: out += kDays[static_cast<std::size_t>(tm.tm_wday)].substr(0, 3); break;
    case Token::Day: appendInt(out, tm.tm_mday, 0); break;
    case Token::UnderDay: appendInt(out, tm.tm_mday, 2, ' '); break;
    case Token::ZeroDay: appendInt(out, tm.tm_mday, 2); break;
    case Token::UnderYearDay: appendInt(out, tm.tm_yday + 1, 3, ' '); break;
    case Token::ZeroYearDay: appendInt(out, tm.tm_yday + 1, 3); break;
    case Token::Hour: appendInt(out, tm.tm_hour, 2); break;
    case Token::Hour12: appendInt(out, hour12, 0); break;
    case Token::ZeroHour12: appendInt(out, hour12, 2); break;
    case Token::Minute: appendInt(out, tm.tm_min, 0); break;
    case Token::ZeroMinute: appendInt(out, tm.tm_min, 2); break;
    case Token::Second: appendInt(out, tm.tm_sec, 0); break;
    case Token::ZeroSecond: appendInt(out, tm.tm_sec, 2); break;
    case Token::LongYear: appendInt(out, year, 4); break;
    case Token::Year: appendInt(out, year % 100, 2); break;
    case Token::PM: out += tm.tm_hour >= 12 ? "PM" : "AM"; break;
    case Token::pm: out += tm.tm_hour >= 12 ? "pm" : "am"; break;
    case Token::TZ:
      // Without an abbreviation the numeric offset stands in, such as "-0330".
      if (tm.tm_zone != nullptr && tm.tm_zone[0] != '\0') {
        out += tm.tm_zone;
      } else {
        appendZone(out, tm.tm_gmtoff, false, false, true, false);
      }
      break;
    case Token::ISO8601TZ: appendZone(out, tm.tm_gmtoff, true, false, true, false); break;
    case Token::ISO8601SecondsTZ: appendZone(out, tm.tm_gmtoff, true, false, true, true); break;
    case Token::ISO8601ShortTZ: appendZone(out, tm.tm_gmtoff, true, false, false, false); break;
    case Token::ISO8601ColonTZ: appendZone(out, tm.tm_gmtoff, true, true, true, false); break;
    case Token::ISO8601ColonSecondsTZ: appendZone(out, tm.tm_gmtoff, true, true, true, true); break;
    case Token::NumTZ: appendZone(out, tm.tm_gmtoff, false, false, true, false); break;
    case Token::NumSecondsTz: appendZone(out, tm.tm_gmtoff, false, false, true, true); break;
    case Token::NumShortTZ: appendZone(out, tm.tm_gmtoff, false, false, false, false); break;
    case Token::NumColonTZ: appendZone(out, tm.tm_gmtoff, false, true, true, false); break;
    case Token::NumColonSecondsTZ: appendZone(out, tm.tm_gmtoff, false, true, true, true); break;
    case Token::FracSecond0:
    case Token::FracSecond9: appendFraction(out, t.nanos, c); break;
  }
}

// A zone abbreviation as long as the time-zone database makes one.
constexpr std::string_view kWidestZone = "UTC+12";

// The widest text of token c (see WidestTime); a zone abbreviation is
// zone when that is longer.
std::string widestToken(const Chunk& c, std::string_view zone) {
  switch (c.token) {
    case Token::None: return "";
    case Token::LongMonth: return "September";
    case Token::Month: return "Sep";
    case Token::LongWeekDay: return "Wednesday";
    case Token::WeekDay: return "Wed";
    case Token::NumMonth:
    case Token::ZeroMonth: return "12";
    case Token::Day:
    case Token::UnderDay:
    case Token::ZeroDay: return "31";
    case Token::UnderYearDay:
    case Token::ZeroYearDay: return "366";
    case Token::Hour: return "23";
    case Token::Hour12:
    case Token::ZeroHour12: return "12";
    case Token::Minute:
    case Token::ZeroMinute:
    case Token::Second:
    case Token::ZeroSecond: return "59";
    case Token::LongYear: return "2006";  // every year a TimePoint holds (1677 to 2262) has four digits
    case Token::Year: return "06";
    case Token::PM: return "PM";
    case Token::pm: return "pm";
    case Token::TZ: return zone.size() > kWidestZone.size() ? std::string(zone) : std::string(kWidestZone);
    // The Z forms count as an offset, since "Z" is one byte and "-0330" five.
    case Token::ISO8601TZ:
    case Token::NumTZ: return "-0330";
    case Token::ISO8601SecondsTZ:
    case Token::NumSecondsTz: return "-033045";
    case Token::ISO8601ShortTZ:
    case Token::NumShortTZ: return "-03";
    case Token::ISO8601ColonTZ:
    case Token::NumColonTZ: return "-03:30";
    case Token::ISO8601ColonSecondsTZ:
    case Token::NumColonSecondsTZ: return "-03:30:45";
    case Token::FracSecond0:
    case Token::FracSecond9: return c.separator + std::string(static_cast<std::size_t>(std::min(c.digits, 9)), '9');
  }
  return "";
}

}  // namespace

namespace {

// constinit has the lock ready before dynamic initialisation starts, so code run from another
// file's initialisers may convert times.
constinit ForkMutex localTimeMu;  // see local_time_lock.hpp

}  // namespace

ForkMutex& LocalTimeLock() { return localTimeMu; }

LocalTime ToLocal(TimePoint t) {
  // Split in integers, so that the earliest time points do not overflow.
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division truncates towards zero, so before 1970 the rest can be negative. One nanosecond
  // before the epoch, -1, first gives 0 seconds and rest -1, then -1 seconds and rest 999999999,
  // which keeps nanos in appendFraction's range.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  LocalTime lt;
  lt.nanos = static_cast<long>(rest);
  const std::time_t tt = static_cast<std::time_t>(secs);
  // localtime_r may take a lock inside the C library; a child forked while another thread held
  // that would find it locked for good.
  const std::unique_lock<std::mutex> lock = localTimeMu.LockUnlessHeldForFork();
  localtime_r(&tt, &lt.tm);
  return lt;
}

// Each turn moves i forward by a literal byte or past a token, so the loop ends. With "15h04" at
// 9:07 it appends "09", copies "h" and appends "07".
void AppendTime(std::string& out, const LocalTime& t, std::string_view layout) {
  std::size_t i = 0;
  while (i < layout.size()) {
    Chunk c = tokenAt(layout, i);
    if (c.token == Token::None) {
      out += layout[i++];
      continue;
    }
    out.append(layout.substr(i, c.start - i));  // a literal before the token ("_" of "_2006")
    appendToken(out, t, c);
    i = c.start + c.length;
  }
}

// Must step through the layout as AppendTime does, or the lengths would part. "Jan 2, 15h" gives
// "Sep 31, 23h".
std::string WidestTime(std::string_view layout, const LocalTime& now) {
  std::string zone;
  // Gives now's abbreviation, or its numeric offset when it has none, which widestToken then
  // weighs against kWidestZone.
  AppendTime(zone, now, "MST");
  std::string out;
  std::size_t i = 0;
  while (i < layout.size()) {
    Chunk c = tokenAt(layout, i);
    if (c.token == Token::None) {
      out += layout[i++];
      continue;
    }
    out.append(layout.substr(i, c.start - i));
    out += widestToken(c, zone);
    i = c.start + c.length;
  }
  return out;
}

std::string FormatTime(TimePoint t, std::string_view layout) {
  std::string out;
  AppendTime(out, ToLocal(t), layout);
  return out;
}

// Negative for times before 1970.
std::int64_t UnixNano(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace startup::base
