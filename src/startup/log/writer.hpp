// Byte streams that loggers and targets write to: a descriptor (standard
// output and error) or memory (for tests). An absent writer is a null
// pointer.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"

namespace startup::log {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes data; gives the count written and the error, if any.
  virtual base::Result<std::size_t> Write(std::string_view data) = 0;
  // The descriptor written to, or -1 for a writer without one.
  virtual int Fd() const { return -1; }
};

using WriterPtr = std::shared_ptr<Writer>;

// Writes to a descriptor it does not own, continuing after short writes.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Result<std::size_t> Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

// Collects what is written; safe to use from several threads.
class MemoryWriter final : public Writer {
 public:
  base::Result<std::size_t> Write(std::string_view data) override;
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

// The process's standard output and standard error.
const WriterPtr& Stdout();
const WriterPtr& Stderr();

}  // namespace startup::log
