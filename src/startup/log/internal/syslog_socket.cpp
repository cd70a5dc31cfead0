#include "startup/log/internal/syslog_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace startup::log::internal {

namespace {

// A socket of type connected to path, or the error of the step that failed.
base::Result<base::Fd> connectTo(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return {base::Fd(), base::Error::System("connect", path, ENAMETOOLONG)};
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  base::Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd) return {base::Fd(), base::Error::FromErrno("socket")};
  int r;
  do {
    r = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return {base::Fd(), base::Error::FromErrno("connect", path)};
  return {std::move(fd), {}};
}

}  // namespace

base::Error SyslogSocket::Connect(const std::string& path) {
  Close();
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

void SyslogSocket::Close() {
  writer_.reset();
  fd_.Close();
}

base::Error SyslogSocket::Send(std::string_view message) {
  if (!writer_) return base::Error::System("send", "", ENOTCONN);
  if (!stream_) return writer_->Write(message).err;
  std::string ended(message);
  ended += '\0';
  return writer_->Write(ended).err;
}

bool SyslogSocket::Gone(const base::Error& err) {
  return err.Is(ECONNREFUSED) || err.Is(ENOTCONN) || err.Is(ENOENT) || err.Is(ECONNRESET) || err.Is(EPIPE);
}

}  // namespace startup::log::internal
