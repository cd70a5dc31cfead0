#include "startup/log/internal/syslog_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace startup::log::internal {

namespace {

using Clock = std::chrono::steady_clock;

// The first and the longest pause between two tries to connect to a daemon
// whose queue of connections is full.
constexpr std::chrono::milliseconds kFirstRetry{1};
constexpr std::chrono::milliseconds kLongestRetry{50};

// A non-blocking socket of type connected to path, or the error of the
// step that failed. On a Unix socket connect does not wait: a stream
// socket whose daemon's queue is full gives EAGAIN.
base::Result<base::Fd> connectTo(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return {base::Fd(), base::Error::System("connect", path, ENAMETOOLONG)};
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  base::Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {base::Fd(), base::Error::FromErrno("socket")};
  int r;
  do {
    r = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return {base::Fd(), base::Error::FromErrno("connect", path)};
  return {std::move(fd), {}};
}

}  // namespace

base::Error SyslogSocket::connectOnce(const std::string& path) {
  auto [fd, err] = connectTo(path, SOCK_DGRAM);
  stream_ = false;
  if (err.Is(EPROTOTYPE)) {
    auto [sfd, serr] = connectTo(path, SOCK_STREAM);
    fd = std::move(sfd);
    err = serr;
    stream_ = true;
  }
  if (err) return err;
  fd_ = std::move(fd);
  writer_ = std::make_unique<BoundedFdWriter>(fd_.Get(), patience_);
  return {};
}

// Tries again while the daemon's queue is full, with pauses growing from
// kFirstRetry to kLongestRetry, until the patience is spent.
base::Error SyslogSocket::Connect(const std::string& path, bool patient) {
  Close();
  const auto deadline = Clock::now() + patience_;
  auto pause = kFirstRetry;
  for (;;) {
    base::Error err = connectOnce(path);
    if (!err.Is(EAGAIN) || !patient || stalled_) return err;
    const auto now = Clock::now();
    if (now >= deadline) {
      stalled_ = true;
      return err;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestRetry);
  }
}

void SyslogSocket::Close() {
  writer_.reset();
  fd_.Close();
}

base::Error SyslogSocket::Send(std::string_view message) {
  if (!writer_) return base::Error::System("send", "", ENOTCONN);
  base::Error err;
  if (!stream_) {
    err = writer_->Write(message).err;
  } else {
    std::string ended(message);
    ended += '\0';
    err = writer_->Write(ended).err;
  }
  if (!err) stalled_ = false;
  return err;
}

bool SyslogSocket::Gone(const base::Error& err) {
  return err.Is(ECONNREFUSED) || err.Is(ENOTCONN) || err.Is(ENOENT) || err.Is(ECONNRESET) || err.Is(EPIPE);
}

}  // namespace startup::log::internal
