#include "startup/log/internal/append_lines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "startup/base/fd.hpp"

namespace startup::log::internal {

namespace {

// Takes the last cut bytes written through fd off the file. With
// O_APPEND, the offset of fd is the end of what it wrote last.
bool cutBack(int fd, std::size_t cut) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(cut)) return false;
  int r;
  do {
    r = ::ftruncate(fd, end - static_cast<off_t>(cut));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

base::Error endsTornLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Error::FromErrno("fstat");
  return endTornLine(fd, st.st_size);
}

}  // namespace

Appended appendLines(int fd, std::string_view text, bool& torn) {
  if (torn) {
    if (base::Error err = endsTornLine(fd)) return {0, 0, err};
    torn = false;
  }
  Appended a;
  const auto [written, err] = base::WriteAll(fd, text);
  a.err = err;
  if (!a.err) return {written, 0, {}};  // every line went in; the caller knows how many it gave
  const std::size_t whole = text.substr(0, written).rfind('\n');
  a.bytes = whole == std::string_view::npos ? 0 : whole + 1;
  a.lines =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(a.bytes), '\n'));
  if (written > a.bytes && !cutBack(fd, written - a.bytes)) torn = true;
  return a;
}

base::Error endTornLine(int fd, off_t size) {
  if (size == 0) return {};
  char last = '\n';
  const ssize_t n = ::pread(fd, &last, 1, size - 1);
  if (n < 0) return base::Error::FromErrno("read");
  if (n == 0 || last == '\n') return {};
  return base::WriteAll(fd, "\n").err;
}

}  // namespace startup::log::internal
