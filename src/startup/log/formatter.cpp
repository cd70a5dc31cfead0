#include "startup/log/formatter.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "startup/log/internal/entry_text.hpp"
#include "startup/log/logger.hpp"

namespace startup::log {

namespace {

// The local time text of t's second, kept per thread and made again only
// when the second changes. A text that does not fit the cache (a year
// beyond four digits) is left in made, and the view is of made.
std::string_view lineTime(base::TimePoint t, std::string& made) {
  struct Cache {
    std::int64_t second = INT64_MIN;
    std::size_t length = 0;
    char text[32];
  };
  thread_local Cache cache;
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (second != cache.second) {
    base::AppendTime(made, base::ToLocal(t), "2006-01-02 15:04:05");
    if (made.size() > sizeof cache.text) return made;
    cache.length = made.size();
    std::memcpy(cache.text, made.data(), made.size());
    cache.second = second;
  }
  return {cache.text, cache.length};
}

// "pid|time|" of a line, kept per thread and made again only when the pid
// or the second changes.
std::string_view pidAndTime(int pid, base::TimePoint t) {
  struct Cache {
    int pid = -1;
    std::int64_t second = INT64_MIN;
    std::string text;
  };
  thread_local Cache cache;
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (pid != cache.pid || second != cache.second) {
    cache.text.clear();
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, pid);
    cache.text.append(digits, static_cast<std::size_t>(r.ptr - digits));
    cache.text += '|';
    std::string made;
    cache.text += lineTime(t, made);
    cache.text += '|';
    cache.pid = pid;
    cache.second = second;
  }
  return cache.text;
}

// Appends the pieces with one growth of out; empty pieces cost nothing.
template <std::size_t N>
void appendPieces(std::string& out, const std::array<std::string_view, N>& pieces) {
  std::size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  const std::size_t at = out.size();
  out.resize(at + total);
  char* to = out.data() + at;
  for (std::string_view p : pieces) {
    if (p.empty()) continue;
    std::memcpy(to, p.data(), p.size());
    to += p.size();
  }
}

}  // namespace

void AppendLineTime(std::string& out, base::TimePoint t) {
  std::string made;
  const std::string_view text = lineTime(t, made);
  out += text;
}

void NormalFormatter(const Logger& logger, const Entry& entry, std::string& line) {
  const std::array<std::string_view, 3> text = internal::EntryText(entry);
  appendPieces<5>(line,
                  {logger.EmojiOfLevel(entry.Level), pidAndTime(logger.Pid(), entry.Time), text[0], text[1], text[2]});
}

std::string NormalFormatter(const Logger& logger, const Entry& entry) {
  std::string line;
  NormalFormatter(logger, entry, line);
  return line;
}

}  // namespace startup::log
