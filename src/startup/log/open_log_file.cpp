#include "startup/log/open_log_file.hpp"

#include <fcntl.h>

#include <cerrno>

namespace startup::log {

namespace {

base::Error refused(const std::string& name) {
  return base::Error::New("open " + name + ": not a regular file with one link");
}

}  // namespace

// Read access lets the target look at the file's last byte through this
// descriptor. O_NONBLOCK keeps the open of a FIFO from waiting for a
// reader; on a regular file it changes nothing.
base::Result<OpenedLogFile> openLogFile(const std::string& name) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  auto [fd, err] = base::OpenFile(name, kFlags, kLogFileMode);
  if (err.Is(ELOOP)) return {{}, refused(name)};  // O_NOFOLLOW met a link at the name
  if (err) return {{}, err};
  OpenedLogFile f{std::move(fd), {}};
  if (::fstat(f.fd.Get(), &f.st) != 0) return {{}, base::Error::FromErrno("fstat", name)};
  if (!S_ISREG(f.st.st_mode) || f.st.st_nlink != 1) return {{}, refused(name)};
  return {std::move(f), {}};
}

}  // namespace startup::log
