/*
 * Tells whether a descriptor is the stream that JOURNAL_STREAM names as device:inode, and puts a
 * priority such as "<6>" before every line of a text.
 */
#include "startup/log/internal/journal_stream.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "startup/log/internal/severity.hpp"

namespace startup::log::internal {

namespace {

// Reads a decimal number that takes all of text.
bool parseWhole(std::string_view text, std::uintmax_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsJournalStream(int fd) {
  if (fd < 0) return false;
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  const std::string_view text(value);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uintmax_t dev = 0, ino = 0;
  if (!parseWhole(text.substr(0, colon), dev) || !parseWhole(text.substr(colon + 1), ino)) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // Both numbers must agree, since an inode number is unique only within its device; a descriptor
  // redirected elsewhere fails here although the variable is still set.
  return static_cast<std::uintmax_t>(st.st_dev) == dev && static_cast<std::uintmax_t>(st.st_ino) == ino;
}

void AppendWithJournalPriority(std::string& out, std::string_view text, const Level& level) {
  const char prefix[] = {'<', static_cast<char>('0' + SyslogSeverity(level)), '>'};
  const std::string_view p(prefix, sizeof prefix);
  std::size_t at = 0;
  // Each piece is copied with its newline, so "a\nb" at severity 6 becomes "<6>a\n<6>b". What
  // follows the last newline gets its prefix after the loop, even when it is empty.
  for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
    out += p;
    out.append(text, at, end + 1 - at);
  }
  out += p;
  out.append(text, at);
}

std::string WithJournalPriority(std::string_view text, const Level& level) {
  std::string prefixed;
  // Leaves room for one three-character prefix; a text of several lines may grow the string
  // further.
  prefixed.reserve(text.size() + 3);
  AppendWithJournalPriority(prefixed, text, level);
  return prefixed;
}

}  // namespace startup::log::internal
