/*
 * Writes to a descriptor whose reader may have stopped, polling for room no longer than the
 * patience since the last progress. Each Write takes the lock, has look choose a mode for what the
 * descriptor now refers to, and sends until all is out, an error comes or room fails to. Two flags
 * carry over to the next Write: stalled_ makes it poll without waiting, and torn_ makes it begin
 * with a newline to end the line cut before.
 */
#include "startup/log/bounded_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace startup::log {

namespace {

using Clock = std::chrono::steady_clock;

// Whether a write to this kind of file waits for a reader.
bool waitsForReader(const struct stat& st, int fd) {
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd));
}

}  // namespace

// How fd_ is written follows what it refers to now.
void BoundedFdWriter::look() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    looked_ = false;
    mode_ = Mode::Plain;  // a closed descriptor: the write reports it
    own_.Close();
    return;
  }
  // The same file keeps its mode and its stalled_ state; a descriptor pointed elsewhere starts
  // afresh.
  if (looked_ && st.st_dev == dev_ && st.st_ino == ino_) return;
  looked_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  own_.Close();
  stalled_ = false;
  if (!waitsForReader(st, fd_)) {
    mode_ = Mode::Plain;
  } else if (S_ISSOCK(st.st_mode)) {
    mode_ = Mode::Socket;
  } else {
    // Opening through /proc gives a separate open file, so O_NONBLOCK does not touch others that
    // share fd_. A socket cannot be opened this way and uses MSG_DONTWAIT instead.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto [own, err] = base::OpenFile(self, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    own_ = std::move(own);
    mode_ = err ? Mode::Polled : Mode::Reopened;
  }
}

ssize_t BoundedFdWriter::writeSome(std::string_view data) {
  ssize_t n = -1;
  do {
    switch (mode_) {
      case Mode::Socket: n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT); break;
      case Mode::Reopened: n = ::write(own_.Get(), data.data(), data.size()); break;
      case Mode::Plain:
      case Mode::Polled: n = ::write(fd_, data.data(), data.size()); break;
    }
  } while (n < 0 && errno == EINTR);
  // A full buffer counts as 0 bytes, which sends writeBounded to poll.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n;
}

bool BoundedFdWriter::awaitRoom(Clock::time_point deadline) {
  pollfd p{mode_ == Mode::Reopened ? own_.Get() : fd_, POLLOUT, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // ceil turns a remaining 0.4 ms into 1, where cutting to 0 would give up early.
    const int r = ::poll(&p, 1, stalled_ || left.count() < 0 ? 0 : static_cast<int>(left.count()));
    if (r > 0) return true;  // writable, or an error the write will report
    if (r == 0 || errno != EINTR) return false;
  }
}

base::Result<std::size_t> BoundedFdWriter::writeBounded(std::string_view data) {
  std::size_t done = 0;
  auto deadline = Clock::now() + patience_;
  while (done < data.size()) {
    if (mode_ == Mode::Polled && !awaitRoom(deadline)) break;
    const ssize_t n = writeSome(data.substr(done));
    if (n < 0) return {done, base::Error::FromErrno("write")};
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      deadline = Clock::now() + patience_;
      continue;
    }
    if (!awaitRoom(deadline)) break;
  }
  if (done == data.size()) {
    stalled_ = false;
    return {done, {}};
  }
  stalled_ = true;
  torn_ = done > 0;
  return {done, base::Error::System("write", "", EAGAIN)};  // "write: Resource temporarily unavailable"
}

base::Result<std::size_t> BoundedFdWriter::Write(std::string_view data) {
  std::lock_guard l(mu_);
  look();
  if (!torn_) return writeBounded(data);
  std::string mended = "\n";
  mended += data;
  torn_ = false;
  auto [n, err] = writeBounded(mended);
  if (n == 0) torn_ = true;  // the cut line is still open
  // The added newline is not the caller's: 4 bytes written of a newline and "abc" count as 3, and
  // 0 must not wrap below zero.
  return {n > 0 ? n - 1 : 0, err};
}

WriterPtr BoundedStdout(std::chrono::milliseconds patience) { return std::make_shared<BoundedFdWriter>(1, patience); }

WriterPtr BoundedStderr(std::chrono::milliseconds patience) { return std::make_shared<BoundedFdWriter>(2, patience); }

}  // namespace startup::log
