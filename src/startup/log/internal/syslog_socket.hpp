// Not API: part of the logging library's machinery, not installed.
// A connection to a local syslog daemon's socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/base/fd.hpp"
#include "startup/log/bounded_writer.hpp"

namespace startup::log::internal {

// Connects as syslog(3) does: a datagram socket, or a stream socket where
// the daemon's socket is one (EPROTOTYPE). Sends through BoundedFdWriter,
// with its bound on waiting and its way of giving up at once after a stall.
class SyslogSocket {
 public:
  explicit SyslogSocket(std::chrono::milliseconds patience) : patience_(patience) {}

  base::Error Connect(const std::string& path);
  void Close();
  bool Connected() const { return static_cast<bool>(fd_); }
  // A stream socket: messages end with a zero byte.
  bool Stream() const { return stream_; }
  // Sends one message whole; the error's Errno tells why not.
  base::Error Send(std::string_view message);
  void SetPatience(std::chrono::milliseconds patience) { patience_ = patience; }

  // Whether err says the daemon's socket went away or was made anew, so
  // that connecting again may help.
  static bool Gone(const base::Error& err);

 private:
  std::chrono::milliseconds patience_;
  base::Fd fd_;
  bool stream_ = false;
  std::unique_ptr<BoundedFdWriter> writer_;
};

}  // namespace startup::log::internal
