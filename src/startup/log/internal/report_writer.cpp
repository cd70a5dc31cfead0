/*
 * Passes reports on to the error writer, or keeps those of the thread marked by Hold in pending_
 * until Flush. The lock covers only the shared fields: both paths copy the writer and send after
 * releasing it, since that writer may report again through Write.
 */
#include "startup/log/internal/report_writer.hpp"

#include <mutex>
#include <utility>

namespace startup::log::internal {

base::Result<std::size_t> ReportWriter::Write(std::string_view data) {
  WriterPtr to;
  {
    std::lock_guard l(mu_);
    if (holder_ == std::this_thread::get_id()) {
      pending_ += data;
      return {data.size(), {}};
    }
    to = to_;
  }
  return send(to, data);
}

void ReportWriter::Hold(bool held) {
  std::lock_guard l(mu_);
  // A default id equals no running thread's, so after a release Write keeps nothing back.
  holder_ = held ? std::this_thread::get_id() : std::thread::id();
}

void ReportWriter::SendTo(WriterPtr to) {
  std::lock_guard l(mu_);
  to_ = std::move(to);
}

void ReportWriter::Flush() {
  std::string text;
  WriterPtr to;
  {
    std::lock_guard l(mu_);
    text.swap(pending_);
    to = to_;
  }
  if (!text.empty()) send(to, text);
}

void ReportWriter::ForgetAfterFork() {
  mu_.RenewAfterFork();
  holder_ = std::thread::id();
  pending_.clear();
}

base::Result<std::size_t> ReportWriter::send(const WriterPtr& to, std::string_view data) {
  thread_local int telling = 0;  // reports being told on this thread, one inside the other
  // The first report and one made inside it reach the writer; a third level goes to standard
  // error.
  if (!to || telling > 1) return Stderr()->Write(data);
  ++telling;
  base::Result<std::size_t> r = to->Write(data);
  --telling;
  return r;
}

}  // namespace startup::log::internal
