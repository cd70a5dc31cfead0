// A move-only owner of a file descriptor, and the few descriptor operations
// the project needs. Every descriptor is opened close-on-exec; every
// operation retries on EINTR and gives back an Error naming the operation.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "startup/base/error.hpp"

namespace startup::base {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor; the error of close(2) is given back, and the
  // descriptor is gone either way (close is never retried).
  Error Close() noexcept;

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added to flags.
Result<Fd> OpenFile(const std::string& path, int flags, mode_t mode = 0);

// A pipe whose ends are both close-on-exec; extra flags (O_NONBLOCK) apply
// to both ends.
Error Pipe(Fd& readEnd, Fd& writeEnd, int extraFlags = 0);

// Writes all of data, continuing after short writes and EINTR; gives how
// many bytes went in, and the error that stopped it ("write: <reason>").
Result<std::size_t> WriteAll(int fd, std::string_view data);

// fsync(2) and fdatasync(2), retried when interrupted; name names the file
// in the error ("fsync <name>: <reason>").
Error Sync(int fd, std::string_view name);
Error DataSync(int fd, std::string_view name);

// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);

// Creates or truncates path with mode (reduced by the umask) and writes data.
Error WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as a
// daemon does before anything else: a descriptor the program opens later
// would otherwise take a standard stream's number, and what is meant for
// that stream would reach it. The descriptors opened are inherited by
// programs it starts, as standard streams are. Gives the error when
// /dev/null cannot be opened.
Error OpenStandardStreams();

}  // namespace startup::base
