// A Unix datagram socket bound at a path, read only when a test asks: what
// a syslog daemon's socket looks like to a sender, with the test deciding
// whether anybody reads it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "startup/base/fd.hpp"

namespace startup::testing {

class DatagramSink {
 public:
  explicit DatagramSink(std::string path) : path_(std::move(path)) { Bind(); }
  ~DatagramSink() { ::unlink(path_.c_str()); }
  DatagramSink(const DatagramSink&) = delete;
  DatagramSink& operator=(const DatagramSink&) = delete;

  // Binds the socket at the path afresh (a daemon that restarted).
  bool Bind() {
    fd_.Close();
    ::unlink(path_.c_str());
    fd_ = base::Fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    return fd_ && ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }

  // Closes the socket and removes its name (a daemon that stopped).
  void Unbind() {
    fd_.Close();
    ::unlink(path_.c_str());
  }

  // Every datagram waiting now, in order.
  std::vector<std::string> Take() {
    std::vector<std::string> got;
    std::string buf(64 * 1024, '\0');
    for (;;) {
      const ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) break;
      got.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  base::Fd fd_;
};

}  // namespace startup::testing
