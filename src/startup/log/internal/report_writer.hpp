// Not API: part of the logging library's machinery, not installed.
// What a core's targets and the core itself report to (see
// coreLogger::Report). Reports made while the thread that writes them
// holds the core's lock wait until it is released: the error writer may
// log through this very core. An error writer that configures the logger
// as it is told something is told of that call's refusal; a further
// report made while it is told that goes to standard error, or the telling
// would never end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "startup/base/error.hpp"
#include "startup/base/fork_mutex.hpp"
#include "startup/log/writer.hpp"

namespace startup::log::internal {

class ReportWriter final : public Writer {
 public:
  // Writes data to the error writer, or keeps it until Flush when the
  // calling thread holds the core's lock.
  base::Result<std::size_t> Write(std::string_view data) override;

  // The calling thread takes or releases the core's lock.
  void Hold(bool held);
  // Where reports go from now on; none: to standard error.
  void SendTo(WriterPtr to);
  // Writes what waited.
  void Flush();

  // Fork: the lock is held in the parent; in the child it is made anew,
  // and reports that waited are the parent's.
  void LockForFork() { mu_.LockForFork(); }
  void UnlockAfterFork() { mu_.UnlockAfterFork(); }
  void ForgetAfterFork();

 private:
  static base::Result<std::size_t> send(const WriterPtr& to, std::string_view data);

  base::ForkMutex mu_;
  std::thread::id holder_;
  WriterPtr to_;
  std::string pending_;
};

}  // namespace startup::log::internal
