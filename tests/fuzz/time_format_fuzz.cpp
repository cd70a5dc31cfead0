// Time layouts. Input: the layout, then "\0" and the bytes that make the
// broken-down time (each field kept within its range), its nanoseconds and
// a time point.
//
// AppendTime: appends to what is there; a layout without token characters
// prints as it stands; a byte that is part of no token splits a layout into
// two that format independently; no token grows more than fourfold; the
// numeric, name, fraction and zone tokens agree with the time's fields.
// FormatTime and ToLocal: the nanoseconds lie within the second also before
// 1970, and a backup name made at any time carries the suffix the retention
// scan recognises.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "startup/base/time_format.hpp"
#include "startup/log/internal/file_names.hpp"

namespace {

using startup::base::AppendTime;
using startup::base::LocalTime;
using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::require;

// Takes bytes off the front of the field text; missing bytes read as 0.
class bytes {
 public:
  explicit bytes(std::string_view s) : rest_(s) {}
  std::uint64_t Take(int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
      v = v << 8 | static_cast<unsigned char>(rest_.empty() ? 0 : rest_.front());
      if (!rest_.empty()) rest_.remove_prefix(1);
    }
    return v;
  }

 private:
  std::string_view rest_;
};

constexpr std::array<const char*, 4> kZones = {nullptr, "", "UTC", "CEST"};

LocalTime timeFrom(bytes& in) {
  LocalTime t;
  t.tm.tm_year = static_cast<std::int32_t>(in.Take(4));
  t.tm.tm_mon = static_cast<int>(in.Take(1) % 12);
  t.tm.tm_mday = static_cast<int>(1 + in.Take(1) % 31);
  t.tm.tm_hour = static_cast<int>(in.Take(1) % 24);
  t.tm.tm_min = static_cast<int>(in.Take(1) % 60);
  t.tm.tm_sec = static_cast<int>(in.Take(1) % 61);
  t.tm.tm_wday = static_cast<int>(in.Take(1) % 7);
  t.tm.tm_yday = static_cast<int>(in.Take(2) % 366);
  t.tm.tm_gmtoff = static_cast<std::int32_t>(in.Take(4));
  t.tm.tm_zone = kZones[in.Take(1) % kZones.size()];
  t.nanos = static_cast<long>(in.Take(4) % 1'000'000'000);
  return t;
}

std::string format(const LocalTime& t, std::string_view layout) {
  std::string out;
  AppendTime(out, t, layout);
  return out;
}

std::string zone(long offset, bool zForUtc, bool colon) {
  if (zForUtc && offset == 0) return "Z";
  char buf[32];
  const long a = std::labs(offset);
  std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", offset < 0 ? '-' : '+', a / 3600,
                a / 60 % 60);
  return buf;
}

// Most tokens, each once, and the same written with printf's conversions.
constexpr std::string_view kTokens =
    "2006|06|01|1|Jan|January|02|2|_2|002|__2|Mon|Monday|15|03|3|04|4|05|5|PM|pm"
    "|.000|,999999999|-0700|Z07:00|MST";

std::string referenceTokens(const LocalTime& t) {
  static constexpr std::array<const char*, 12> months = {"January",   "February", "March",    "April",
                                                         "May",       "June",     "July",     "August",
                                                         "September", "October",  "November", "December"};
  static constexpr std::array<const char*, 7> days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
  const std::tm& tm = t.tm;
  const long year = tm.tm_year + 1900L;
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char nanos[16];
  std::snprintf(nanos, sizeof nanos, "%09ld", t.nanos);
  std::string fraction = nanos;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%04ld|%02ld|%02d|%d|%.3s|%s|%02d|%d|%2d|%03d|%3d|%.3s|%s|%02d|%02d|%d|%02d|%d|%02d|%d|%s|%s|.%.3s|",
                year, year % 100, tm.tm_mon + 1, tm.tm_mon + 1, months[tm.tm_mon], months[tm.tm_mon], tm.tm_mday,
                tm.tm_mday, tm.tm_mday, tm.tm_yday + 1, tm.tm_yday + 1, days[tm.tm_wday], days[tm.tm_wday], tm.tm_hour,
                hour12, hour12, tm.tm_min, tm.tm_min, tm.tm_sec, tm.tm_sec, tm.tm_hour >= 12 ? "PM" : "AM",
                tm.tm_hour >= 12 ? "pm" : "am", nanos);
  std::string want = buf;
  if (!fraction.empty()) want += "," + fraction;
  want += "|" + zone(tm.tm_gmtoff, false, false) + "|" + zone(tm.tm_gmtoff, true, true) + "|";
  want += tm.tm_zone != nullptr && tm.tm_zone[0] != '\0' ? std::string(tm.tm_zone) : zone(tm.tm_gmtoff, false, false);
  return want;
}

void checkLayout(const LocalTime& t, std::string_view layout) {
  std::string out = "<";
  AppendTime(out, t, layout);
  require(out.starts_with('<'), "the time is appended to what is there");
  const std::string formatted = out.substr(1);
  require(formatted.size() <= 4 * layout.size(), "no token grows more than fourfold");
  if (layout.find_first_of("0123456789JMPpZ_-.,") == std::string_view::npos) {
    require(formatted == layout, "a layout without token characters prints as it stands");
  }
  // "\x01" is part of no token and ends none.
  const std::size_t half = layout.size() / 2;
  const std::string_view a = layout.substr(0, half), b = layout.substr(half);
  if (format(t, std::string(a) + '\x01' + std::string(b)) != format(t, a) + '\x01' + format(t, b)) {
    fail("layout " + quoted(layout) + " split in its middle formats differently");
  }
}

void checkTokens(const LocalTime& t) {
  if (t.tm.tm_year + 1900L < 0 || t.tm.tm_year + 1900L > 9999) return;  // a four-digit year keeps the reference simple
  const std::string got = format(t, kTokens), want = referenceTokens(t);
  if (got != want) fail("layout " + quoted(kTokens) + " gave " + quoted(got) + ", want " + quoted(want));
}

void checkTimePoint(std::int64_t nanosSinceEpoch, std::string_view layout) {
  const startup::base::TimePoint at{std::chrono::nanoseconds(nanosSinceEpoch)};
  const LocalTime local = startup::base::ToLocal(at);
  const long withinSecond = static_cast<long>((nanosSinceEpoch % 1'000'000'000 + 1'000'000'000) % 1'000'000'000);
  require(local.nanos == withinSecond, "the nanoseconds are those within the second, before 1970 too");
  char want[16];
  std::snprintf(want, sizeof want, ".%09ld", withinSecond);
  require(startup::base::FormatTime(at, ".000000000") == want, "nine fraction digits are the nanoseconds");
  require(startup::base::FormatTime(at, layout) == format(local, layout), "FormatTime formats the local time");
  const std::string backup = startup::log::internal::backupName("app.log", at);
  require(startup::log::internal::backupSuffixLength(backup) == backup.size() - 7, "every backup name is recognised");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = startup::fuzz::asText(data, size);
  const std::size_t nul = text.find('\0');
  const std::string_view layout = text.substr(0, nul);
  bytes fields(nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1));
  const LocalTime t = timeFrom(fields);
  checkLayout(t, layout);
  checkTokens(t);
  checkTimePoint(static_cast<std::int64_t>(fields.Take(8)), layout);
  return 0;
}
