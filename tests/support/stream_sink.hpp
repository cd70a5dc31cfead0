// A Unix stream socket bound at a path, listening with the smallest queue
// of connections, that accepts and reads only when a test asks: a syslog
// daemon on a stream socket that may stop reading, or accept nothing.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "startup/base/fd.hpp"

namespace startup::testing {

class StreamSink {
 public:
  explicit StreamSink(std::string path) : path_(std::move(path)) { Listen(); }
  ~StreamSink() { ::unlink(path_.c_str()); }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  // Binds and listens afresh (a daemon that restarted): every connection
  // to the previous socket is closed, and what it held unread is dropped.
  bool Listen() {
    accepted_.clear();
    fillers_.clear();
    partial_.clear();
    listener_.Close();
    ::unlink(path_.c_str());
    listener_ = base::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un addr = address();
    return listener_ && ::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(listener_.Get(), 0) == 0;
  }

  // Fills the queue of connections not yet accepted with connections of
  // the sink's own, so that another connect finds it full (EAGAIN): a
  // daemon that accepts nothing, at its restart or its connection limit.
  bool Fill() {
    const sockaddr_un addr = address();
    for (int k = 0; k < 64; ++k) {
      base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return errno == EAGAIN;
      fillers_.push_back(std::move(fd));
    }
    return false;
  }

  // Accepts every connection waiting, then reads what the accepted ones
  // hold: the records complete now (each ended by a zero byte, which is
  // not kept), in order.
  std::vector<std::string> Take() {
    for (;;) {
      base::Fd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) break;
      accepted_.push_back(std::move(fd));
      partial_.emplace_back();
    }
    std::vector<std::string> records;
    char buf[64 * 1024];
    for (std::size_t k = 0; k < accepted_.size(); ++k) {
      ssize_t n;
      while ((n = ::recv(accepted_[k].Get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        partial_[k].append(buf, static_cast<std::size_t>(n));
      }
      std::size_t at = 0;
      for (std::size_t end; (end = partial_[k].find('\0', at)) != std::string::npos; at = end + 1) {
        records.push_back(partial_[k].substr(at, end - at));
      }
      partial_[k].erase(0, at);
    }
    return records;
  }

  const std::string& Path() const { return path_; }

 private:
  sockaddr_un address() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), std::min(path_.size(), sizeof addr.sun_path - 1));
    return addr;
  }

  std::string path_;
  base::Fd listener_;
  std::vector<base::Fd> fillers_;
  std::vector<base::Fd> accepted_;
  std::vector<std::string> partial_;  // the bytes of each accepted connection not yet ended
};

}  // namespace startup::testing
