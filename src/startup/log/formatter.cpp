#include "startup/log/formatter.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "startup/log/logger.hpp"

namespace startup::log {

void AppendLineTime(std::string& out, base::TimePoint t) {
  struct Cache {
    std::int64_t second = INT64_MIN;
    std::size_t length = 0;
    char text[32];
  };
  thread_local Cache cache;
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (second != cache.second) {
    std::string made;
    base::AppendTime(made, base::ToLocal(t), "2006-01-02 15:04:05");
    if (made.size() > sizeof cache.text) {  // a year beyond four digits
      out += made;
      return;
    }
    cache.length = made.size();
    std::memcpy(cache.text, made.data(), made.size());
    cache.second = second;
  }
  out.append(cache.text, cache.length);
}

void NormalFormatter(const Logger& logger, const Entry& entry, std::string& line) {
  line += logger.EmojiOfLevel(entry.Level);
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, logger.Pid());
  line.append(buf, r.ptr);
  line += '|';
  AppendLineTime(line, entry.Time);
  line += '|';
  line += entry.Level.String();
  line += '|';
  line += entry.Category;
  line += '|';
  line += entry.Message;
  line += entry.CallStack;
}

std::string NormalFormatter(const Logger& logger, const Entry& entry) {
  std::string line;
  NormalFormatter(logger, entry, line);
  return line;
}

}  // namespace startup::log
