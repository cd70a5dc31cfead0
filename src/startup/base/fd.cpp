/*
 * Wraps the opening, closing, reading, writing and syncing of descriptors so that failures come
 * back as Error values. ReadFile and WriteFile are built on OpenFile, whose Fd closes the file on
 * an early return. OpenFile and the read, write and sync loops repeat interrupted calls, while
 * close is tried once.
 */
#include "startup/base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace startup::base {

Error Fd::Close() noexcept {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close reports EINTR, so a retry
  // could close a descriptor that another thread has just been given.
  int r = ::close(std::exchange(fd_, -1));
  // EINTR counts as success, because the descriptor is already released by then.
  if (r != 0 && errno != EINTR) return Error::FromErrno("close");
  return {};
}

Result<Fd> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {Fd(), Error::FromErrno("open", path)};
  return {Fd(fd), {}};
}

Error Pipe(Fd& readEnd, Fd& writeEnd, int extraFlags) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | extraFlags) != 0) return Error::FromErrno("pipe2");
  // Assigning closes whatever descriptors the two ends held before. A failed pipe2 has returned by
  // now and left both as they were.
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return {};
}

Result<std::size_t> WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take fewer bytes than offered: when 4 of 10 are taken, the next call starts at
    // offset 4 and offers 6.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, Error::FromErrno("write")};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

Error Sync(int fd, std::string_view name) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Error::FromErrno("fsync", name);
  }
  return {};
}

Error DataSync(int fd, std::string_view name) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return Error::FromErrno("fdatasync", name);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  auto [fd, err] = OpenFile(path, O_RDONLY);
  if (err) return {{}, err};
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was read so far is dropped, so an error never comes with partial content.
      return {{}, Error::FromErrno("read", path)};
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return {std::move(content), {}};
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  auto [fd, err] = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (err) return err;
  // WriteAll knows only the descriptor, so the error is made anew with the path and the same
  // errno. The file was truncated at opening and keeps the bytes written before the failure.
  if (Error e = WriteAll(fd.Get(), data).err) return Error::System("write", path, e.Errno());
  // Closed explicitly, since the destructor would drop an error that close reports.
  return fd.Close();
}

Error OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since those below it are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return Error::FromErrno("open", "/dev/null");
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return {};
}

}  // namespace startup::base
