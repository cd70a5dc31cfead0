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
//
// Connecting never blocks: a Unix stream socket whose daemon does not
// accept (its queue of connections full) refuses at once with EAGAIN, and
// counts as a daemon that takes nothing: Connect tries again for at most
// the patience, and after such a wait in vain only once, until a message
// is sent again.
class SyslogSocket {
 public:
  explicit SyslogSocket(std::chrono::milliseconds patience) : patience_(patience) {}

  // With patient false, one try that waits for nothing (an opening).
  base::Error Connect(const std::string& path, bool patient = true);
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
  base::Error connectOnce(const std::string& path);

  std::chrono::milliseconds patience_;
  base::Fd fd_;
  bool stream_ = false;
  bool stalled_ = false;  // a patient connect gave up; cleared by a message sent
  std::unique_ptr<BoundedFdWriter> writer_;
};

}  // namespace startup::log::internal
