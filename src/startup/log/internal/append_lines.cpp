#include "startup/log/internal/append_lines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace startup::log::internal {

namespace {

// Writes text, continuing after short writes; gives how much went in.
std::size_t writeAll(int fd, std::string_view text, base::Error& err) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::Error::FromErrno("write");
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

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
  const std::size_t written = writeAll(fd, text, a.err);
  if (!a.err) return {written, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), {}};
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
  base::Error err;
  writeAll(fd, "\n", err);
  return err;
}

}  // namespace startup::log::internal
