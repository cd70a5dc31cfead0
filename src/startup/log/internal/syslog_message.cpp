#include "startup/log/internal/syslog_message.hpp"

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

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void MakeSyslogMessage(std::string& out, const SyslogHeader& header, std::string_view text, std::size_t limit,
                       std::string_view cutMark) {
  out.clear();
  out += '<';
  out += std::to_string(header.priority);
  out += '>';
  appendTimestamp(out, header.time);
  out += ' ';
  out += header.identity;
  out += '[';
  out += std::to_string(header.pid);
  out += "]: ";
  if (out.size() + text.size() <= limit) {
    out += text;
    return;
  }
  const std::size_t room = limit > out.size() + cutMark.size() ? limit - out.size() - cutMark.size() : 0;
  std::size_t keep = room < text.size() ? room : text.size();
  while (keep > 0 && keep < text.size() && continuationByte(text[keep])) --keep;
  out.append(text.substr(0, keep));
  out += cutMark;
}

}  // namespace startup::log::internal
