#include "startup/log/writer.hpp"

#include "startup/base/fd.hpp"

namespace startup::log {

base::Result<std::size_t> FdWriter::Write(std::string_view data) { return base::WriteAll(fd_, data); }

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
