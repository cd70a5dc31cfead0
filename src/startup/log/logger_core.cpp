#include "startup/log/logger_core.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "startup/base/after_fork.hpp"
#include "startup/base/sprint.hpp"
#include "startup/log/internal/core_registry.hpp"
#include "startup/log/internal/dispatcher.hpp"
#include "startup/log/internal/inside.hpp"

namespace startup::log {

bool InsideLogging() noexcept { return internal::InsideLogging(); }

coreLogger::BuildingInside::BuildingInside() noexcept { ++internal::insideDepth; }
coreLogger::BuildingInside::~BuildingInside() { --internal::insideDepth; }

// What targets and the core report to. Reports made while the thread that
// writes them holds the core's lock wait until it is released: the error
// writer may log through this very core. An error writer that configures
// the logger as it is told something is told of that call's refusal; a
// further report made while it is told that goes to standard error, or the
// telling would never end.
class coreLogger::ReportWriter final : public Writer {
 public:
  base::Result<std::size_t> Write(std::string_view data) override {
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

  // The calling thread takes or releases the core's lock.
  void Hold(bool held) {
    std::lock_guard l(mu_);
    holder_ = held ? std::this_thread::get_id() : std::thread::id();
  }
  void SendTo(WriterPtr to) {
    std::lock_guard l(mu_);
    to_ = std::move(to);
  }
  // Fork: the lock is held in the parent; in the child it is made anew,
  // and reports that waited are the parent's.
  void LockForFork() { mu_.lock(); }
  void UnlockAfterFork() { mu_.unlock(); }
  void ForgetAfterFork() {
    base::RenewAfterFork(mu_);
    holder_ = std::thread::id();
    pending_.clear();
  }

  // Writes what waited.
  void Flush() {
    std::string text;
    WriterPtr to;
    {
      std::lock_guard l(mu_);
      text.swap(pending_);
      to = to_;
    }
    if (!text.empty()) send(to, text);
  }

 private:
  static base::Result<std::size_t> send(const WriterPtr& to, std::string_view data) {
    thread_local int telling = 0;  // reports being told on this thread, one inside the other
    if (!to || telling > 1) return Stderr()->Write(data);
    ++telling;
    base::Result<std::size_t> r = to->Write(data);
    --telling;
    return r;
  }

  std::mutex mu_;
  std::thread::id holder_;
  WriterPtr to_;
  std::string pending_;
};

namespace {

// The core's write lock; the thread that holds it is inside the library,
// and what is reported meanwhile waits until it is released.
template <class Reports>
struct InsideWriteLock {
  InsideWriteLock(std::shared_mutex& m, Reports& reports) : lock(m), reports(reports) { reports.Hold(true); }
  ~InsideWriteLock() { reports.Hold(false); }
  InsideWriteLock(const InsideWriteLock&) = delete;
  InsideWriteLock& operator=(const InsideWriteLock&) = delete;
  internal::Inside inside;
  std::unique_lock<std::shared_mutex> lock;
  Reports& reports;
};

}  // namespace

coreLogger::coreLogger()
    : reports_(std::make_shared<ReportWriter>()),
      pid(static_cast<int>(getpid())),
      dispatcher_(std::make_unique<internal::Dispatcher>()) {
  copyForInside();
  internal::RegisterCore(this);
}

void coreLogger::copyForInside() {
  insideMaxLevel_.store(settings_.MaxLevel.Int(), std::memory_order_relaxed);
  insideAddSpace_.store(settings_.AddSpace, std::memory_order_relaxed);
  insideFatalAction_.store(settings_.fatalAction, std::memory_order_relaxed);
}

base::Error InsideCallError() { return base::Error::New("called from inside the logging library"); }

coreLogger::~coreLogger() {
  closeAndReport();
  internal::UnregisterCore(this);
}

base::Error coreLogger::Open() {
  if (internal::InsideLogging()) return InsideCallError();
  base::Error err;
  {
    InsideWriteLock x(lock, *reports_);
    err = openLocked();
  }
  reports_->Flush();
  return err;
}

base::Error coreLogger::Close() {
  if (internal::InsideLogging()) return InsideCallError();
  closeAndReport();
  return {};
}

void coreLogger::closeAndReport() {
  {
    InsideWriteLock x(lock, *reports_);
    closeLocked();
  }
  reports_->Flush();
}

void coreLogger::Report(const base::Error& err) {
  if (err) reports_->Write(err.Text() + "\n");
}

base::Error coreLogger::Reconfigure(const std::function<bool(CoreSettings&)>& change, Reopen reopen) {
  if (internal::InsideLogging()) return InsideCallError();
  base::Error err;
  {
    InsideWriteLock x(lock, *reports_);
    CoreSettings next = settings_;
    if (!change(next)) return {};
    const bool wasOpen = open.load();
    closeLocked();
    settings_ = std::move(next);
    copyForInside();
    if (wasOpen || reopen == Reopen::Always) err = openLocked();
  }
  reports_->Flush();
  return err;
}

base::Error coreLogger::openLocked() {
  if (open) return {};
  reports_->SendTo(settings_.ErrorWriter);  // none: reports go to standard error
  if (!settings_.ErrorWriter) return base::Error::New("Logger.ErrorWriter must be set");
  if (!settings_.syncMode && settings_.BufferSize < 0) {
    return base::Error::New("Logger.BufferSize must be no less than 0");
  }

  std::vector<TargetPtr> opened;
  for (auto& t : settings_.Targets) {
    if (base::Error err = t->Open(reports_)) {
      reports_->Write(base::Sprint("Failed to open target: ", err, "\n"));
      continue;
    }
    opened.push_back(std::move(t));
  }
  settings_.Targets = std::move(opened);
  int urgentUpTo = LevelFatal.Int();
  for (const auto& t : settings_.Targets) urgentUpTo = std::max(urgentUpTo, t->UrgentLevel().Int());
  urgentUpTo_.store(urgentUpTo, std::memory_order_relaxed);

  dispatcher_->Begin(settings_.syncMode ? 0 : static_cast<std::size_t>(settings_.BufferSize), settings_.Targets);
  open = true;
  return {};
}

// The marker reaches every target on the dispatcher, after every entry put
// before it; once the dispatcher has ended the period, the targets have
// nothing left to wait for and are closed.
void coreLogger::closeLocked() {
  if (!open) return;
  open = false;
  dispatcher_->End();
  for (auto& t : settings_.Targets) t->Close();
}

void coreLogger::Send(EntryPtr& entry) {
  for (;;) {
    if (dispatcher_->Put(entry, entry->Level.Int() <= urgentUpTo_.load(std::memory_order_relaxed))) return;
    // Closed meanwhile: wait for the reconfiguration to finish.
    std::shared_lock l(lock);
    if (!open) return;  // closed for good: the entry is dropped
  }
}

bool coreLogger::Flush(std::chrono::steady_clock::time_point deadline) { return dispatcher_->Flush(deadline); }

void coreLogger::SyncTargets() {
  if (!lock.try_lock_shared()) return;
  std::shared_lock l(lock, std::adopt_lock);
  for (const auto& t : settings_.Targets) t->Sync();
}

void coreLogger::EndTargets() {
  if (!lock.try_lock_shared()) return;
  std::shared_lock l(lock, std::adopt_lock);
  for (const auto& t : settings_.Targets) t->Ending();
}

void coreLogger::LockForFork() { lock.lock(); }

void coreLogger::HoldDispatcherForFork() { dispatcher_->PrepareFork(); }

void coreLogger::LockQueueForFork() {
  dispatcher_->LockQueueForFork();
  reports_->LockForFork();
}

void coreLogger::ResumeAfterFork() {
  reports_->UnlockAfterFork();
  dispatcher_->ResumeAfterFork();
  lock.unlock();
}

// A lock held by the forking thread is made anew too: a read-write lock
// knows its writer by the thread's id, which differs in the child.
void coreLogger::ForgetAfterFork() {
  base::RenewAfterFork(lock);
  reports_->ForgetAfterFork();
  pid = static_cast<int>(getpid());
  dispatcher_->ForgetAfterFork();
}

}  // namespace startup::log
