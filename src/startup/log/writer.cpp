#include "startup/log/writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace startup::log {

base::Result<std::size_t> FdWriter::Write(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, base::Error::FromErrno("write")};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

base::Result<std::size_t> MemoryWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  data_ += data;
  return {data.size(), {}};
}

std::string MemoryWriter::String() const {
  std::lock_guard lock(mu_);
  return data_;
}

// Never destroyed, so that a dispatcher still running at exit can use them.
const WriterPtr& Stdout() {
  static const auto* w = new WriterPtr(std::make_shared<FdWriter>(1));
  return *w;
}

const WriterPtr& Stderr() {
  static const auto* w = new WriterPtr(std::make_shared<FdWriter>(2));
  return *w;
}

}  // namespace startup::log
