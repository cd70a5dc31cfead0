#include "startup/log/internal/open_log_file.hpp"

#include <fcntl.h>

#include <cerrno>

namespace startup::log::internal {

namespace {

base::Error refused(const std::string& name) {
  return base::Error::New("open " + name + ": not a regular file with one link");
}

int openAt(const base::Directory& dir, const std::string& leaf, int flags) {
  return base::OpenAt(dir.Get(), leaf.c_str(), flags, kLogFileMode);
}

}  // namespace

// Read access lets the target look at the file's last byte through this
// descriptor. O_NONBLOCK keeps the open of a FIFO from waiting for a
// reader; on a regular file it changes nothing. The file is made with
// O_EXCL first, so that the target knows whether its directory changed;
// one that stands there already is opened as it is.
base::Result<OpenedLogFile> openLogFile(const base::Directory& dir, const std::string& leaf, const std::string& name) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
  OpenedLogFile f;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 2; ++tries) {  // a file deleted in between is made on the second try
    fd = openAt(dir, leaf, kFlags | O_CREAT | O_EXCL);
    f.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = openAt(dir, leaf, kFlags);
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) {
    if (errno == ELOOP) return {{}, refused(name)};  // O_NOFOLLOW met a link at the name
    return {{}, base::Error::FromErrno("open", name)};
  }
  f.fd = base::Fd(fd);
  if (::fstat(fd, &f.st) != 0) return {{}, base::Error::FromErrno("fstat", name)};
  if (!S_ISREG(f.st.st_mode) || f.st.st_nlink != 1) return {{}, refused(name)};
  return {std::move(f), {}};
}

}  // namespace startup::log::internal
