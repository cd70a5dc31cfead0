/*
 * Builds one syslog line in the caller's string and cuts it to a byte limit. The header goes in
 * first, then the text, both identity and text through the same escaping helper. That helper stops
 * soon after the limit is passed, so a long text is not copied whole, and a size above the limit
 * is what tells MakeSyslogMessage to cut. The cut backs up over a split character, then over a
 * split escape, and the mark goes on last.
 */
#include "startup/log/internal/syslog_message.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace startup::log::internal {

namespace {

// "Mmm dd hh:mm:ss" in the C locale's month names, whatever the locale.
void appendTimestamp(std::string& out, base::TimePoint t) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = base::ToLocal(t).tm;
  char buf[32];
  const int n =
      std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[static_cast<std::size_t>(tm.tm_mon) % 12],
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<std::size_t>(n));
}

constexpr char kEscape = '#';
constexpr std::size_t kEscapeSize = 4;  // "#012"

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and pass
// for control characters.
bool control(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool octalDigit(char c) { return c >= '0' && c <= '7'; }

// How many of the last bytes of out[from, end) belong to an escape that
// the end would cut: 0 when none.
std::size_t cutEscape(const std::string& out, std::size_t from, std::size_t end) {
  // Three bytes back are enough, as a whole escape has its '#' four back: for "ab#01" the result
  // is 3, for "ab#012" it is 0.
  for (std::size_t back = 1; back < kEscapeSize && back <= end - from; ++back) {
    const char c = out[end - back];
    if (c == kEscape) return back;
    if (!octalDigit(c)) return 0;
  }
  return 0;
}

}  // namespace

void AppendSyslogEscaped(std::string& out, std::string_view text, std::size_t stopAt) {
  auto at = text.begin();
  while (at != text.end() && out.size() <= stopAt) {
    const auto next = std::find_if(at, text.end(), control);
    // One byte past stopAt is let in, so that the caller can tell a text that just fits from one
    // that is too long.
    const auto room = static_cast<std::size_t>(stopAt + 1 - out.size());
    out.append(at, at + static_cast<std::ptrdiff_t>(std::min(room, static_cast<std::size_t>(next - at))));
    if (next == text.end() || out.size() > stopAt) return;
    const auto c = static_cast<unsigned char>(*next);
    out += kEscape;
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
    at = next + 1;
  }
}

void MakeSyslogMessage(std::string& out, const SyslogHeader& header, std::string_view text, std::size_t limit,
                       std::string_view cutMark) {
  out.clear();
  out += '<';
  out += std::to_string(header.priority);
  out += '>';
  appendTimestamp(out, header.time);
  out += ' ';
  AppendSyslogEscaped(out, header.identity, limit);
  out += '[';
  out += std::to_string(header.pid);
  out += "]: ";
  const std::size_t start = out.size();
  AppendSyslogEscaped(out, text, limit);
  if (out.size() <= limit) return;
  // With limit 100, start 40 and a mark of 3 bytes, room is 57 and end is 97. The comparison comes
  // first because the unsigned subtraction would wrap when header and mark alone fill the limit.
  const std::size_t room = limit > start + cutMark.size() ? limit - start - cutMark.size() : 0;
  std::size_t end = start + room;
  // A character has at most three bytes after its first; more in a row are
  // invalid UTF-8, cut as bytes.
  for (int k = 0; k < 3 && end > start && continuationByte(out[end]); ++k) --end;
  end -= cutEscape(out, start, end);
  out.resize(end);
  out += cutMark;
}

}  // namespace startup::log::internal
