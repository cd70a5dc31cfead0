// The syslog target: sends each admitted entry as one message to the local
// syslog daemon's socket, the way syslog(3) does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "startup/log/target.hpp"

namespace startup::log {

namespace internal {
class SyslogSocket;
}  // namespace internal

// The facilities of syslog, numbered as syslog's protocol numbers them.
enum class SyslogFacility {
  Kern = 0,
  User = 1,
  Mail = 2,
  Daemon = 3,
  Auth = 4,
  Syslog = 5,
  Lpr = 6,
  News = 7,
  Uucp = 8,
  Cron = 9,
  AuthPriv = 10,
  Ftp = 11,
  Local0 = 16,
  Local1 = 17,
  Local2 = 18,
  Local3 = 19,
  Local4 = 20,
  Local5 = 21,
  Local6 = 22,
  Local7 = 23,
};

// Each message is "<PRI>Mmm dd hh:mm:ss identity[pid]: text", as glibc's
// syslog sends it to a local daemon: PRI from the facility and the level's
// severity (Fatal 2, Error 3, Warn 4, Okay 5, Info and Progress 6, Debug
// 7), the entry's local time, and as text the level's name, "|", the
// category, "|", the message and the call stack. The daemon adds the time
// and the host it records, so the pid and time of the line's layout are
// left out. Each byte below 0x20 (a zero byte, a tab, the line feeds of a
// call stack) is sent as "#" and three octal digits ("#000", "#011",
// "#012"), as rsyslog shows them, so that a message is one record on
// either kind of socket and no byte of it can end the record early; other
// bytes, invalid UTF-8 included, are sent as they are.
//
// The socket is a Unix datagram socket (a stream socket where the daemon
// listens on one; a message then ends with a zero byte). A message longer
// than kMaxMessage bytes, or than the socket takes, is cut and ends with
// kCutMark: one message per line, never two.
//
// Sending never holds the dispatcher long: a daemon that takes nothing
// (reads nothing, or accepts no connection on a stream socket) is waited
// for at most Patience, and after such a wait lines are given up at once
// until one is taken again (the policy of BoundedFdWriter). A daemon that
// restarted (its socket made anew) is connected to again at the next line,
// and a socket that is missing or not accepting at the opening is looked
// for again at each line; the opening waits for no daemon. Lines that
// could not be sent are counted: the error writer is told the cause once
// when the first is lost, and "N lines were not sent" once when a line is
// sent again, the target closes, or the process ends (Ending).
class SyslogTarget final : public FilteredTarget {
 public:
  SyslogTarget();
  ~SyslogTarget() override;

  // Settings.
  std::string Socket = "/dev/log";  // the daemon's socket
  SyslogFacility Facility = SyslogFacility::User;
  std::string Identity;  // empty: the program's name (program_invocation_short_name)
  // The longest a line waits for a daemon that takes nothing.
  std::chrono::milliseconds Patience{1000};

  static constexpr std::size_t kMaxMessage = 8000;
  static constexpr const char* kCutMark = "[cut]";

  // Waits up to Patience for a daemon.
  bool MayWait() const override { return true; }
  // Whether the socket is connected now.
  bool Connected() const;
  // Lines lost since the last report of a count.
  std::size_t Unsent() const { return unsent_.load(); }
  // Tells the count of lines not sent, if any.
  void Ending() override;

 private:
  base::Error openOutput(const WriterPtr& errorWriter) override;
  void write(std::span<const Entry* const> entries) override;
  void closeOutput() override;

  void sendEntry(const Entry& entry);
  // Sends message_, connecting first where needed and once more after a
  // daemon went away; halves the limit where the socket refuses the size.
  base::Error send(const Entry& entry);
  void makeMessage(const Entry& entry);
  // A line given up: counted, and the cause told when it begins a loss.
  void lost(const base::Error& err);
  void tell(const base::Error& err);
  void sent();
  void reportUnsent();
  // Tells "N lines were not sent" and counts anew, on any thread.
  void reportCount();

  const std::unique_ptr<internal::SyslogSocket> socket_;
  std::string identity_;  // resolved at the opening
  std::size_t limit_ = kMaxMessage;
  std::string text_;                    // the text of the line being sent
  std::string message_;                 // the message made of it
  std::atomic<std::size_t> unsent_{0};  // read by Ending on any thread
  bool losing_ = false;                 // the cause of the current loss was told
};

std::shared_ptr<SyslogTarget> NewSyslogTarget();

}  // namespace startup::log
