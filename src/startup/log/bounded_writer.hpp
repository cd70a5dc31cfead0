// A writer for a descriptor the process shares with others (standard output
// or error, which a child may hold too) whose reader may stop reading: a
// write waits for it at most a bounded time, and never changes the flags
// of the descriptor it shares.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "startup/base/fd.hpp"
#include "startup/log/writer.hpp"

namespace startup::log {

// Writes to a descriptor it does not own, continuing after short writes,
// as long as the descriptor takes bytes. When it takes none for patience
// (a full pipe whose reader never reads, a socket nobody drains, a
// terminal stopped with XOFF), the write gives up with what it wrote and
// an error, and the writer counts as stalled: later writes take what the
// descriptor takes at once and wait for nothing, until one is taken whole.
// A line cut short that way is ended with a line feed before the next one.
//
// Waiting without blocking needs a non-blocking open file description,
// and the descriptor's own is shared (setting O_NONBLOCK there would give
// the child EAGAIN): a pipe or a terminal is opened afresh through
// /proc/self/fd, non-blocking, for this writer alone; a socket is written
// with MSG_DONTWAIT. A regular file or another device is written as it
// is, since it does not wait for a reader. Where /proc is not there, a
// write waits for the descriptor to be writable first (poll), which
// leaves a small window: a child that fills the pipe between the poll and
// the write makes that write wait for the reader.
//
// The descriptor is looked at again at every write, so a descriptor that
// the program points elsewhere (dup2) is written where it points now.
// Safe to use from several threads; writes are made one at a time.
class BoundedFdWriter final : public Writer {
 public:
  BoundedFdWriter(int fd, std::chrono::milliseconds patience) : fd_(fd), patience_(patience) {}
  base::Result<std::size_t> Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  enum class Mode { Plain, Socket, Reopened, Polled };

  void look();
  // Writes what it can of data without waiting: the count, 0 when the
  // descriptor takes nothing now, or -1 with errno.
  ssize_t writeSome(std::string_view data);
  // Waits until the descriptor may take bytes, at most until deadline.
  bool awaitRoom(std::chrono::steady_clock::time_point deadline);
  base::Result<std::size_t> writeBounded(std::string_view data);

  const int fd_;
  const std::chrono::milliseconds patience_;
  std::mutex mu_;
  // What fd_ referred to when it was last looked at, and how it is written.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool looked_ = false;
  Mode mode_ = Mode::Plain;
  base::Fd own_;  // the description of its own, in Mode::Reopened
  bool stalled_ = false;
  bool torn_ = false;  // the last write stopped inside a line
};

// A bounded writer on standard output and one on standard error, for a
// program that must not be held up by a console nobody reads.
WriterPtr BoundedStdout(std::chrono::milliseconds patience);
WriterPtr BoundedStderr(std::chrono::milliseconds patience);

}  // namespace startup::log
