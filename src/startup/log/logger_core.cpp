/*
 * Guards a logger's settings and carries entries to its dispatcher. Opening, closing and
 * reconfiguring take the write lock, mark the thread as inside the library and hold back reports,
 * which are flushed after the lock is released. The functions ending in Locked expect that lock to
 * be held. Sending does not take the lock at first; it does so only when the dispatcher refuses an
 * entry, to wait for a change in progress.
 */
#include "startup/log/logger_core.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "startup/base/sprint.hpp"
#include "startup/log/internal/core_machinery.hpp"
#include "startup/log/internal/core_registry.hpp"
#include "startup/log/internal/inside.hpp"

namespace startup::log {

bool InsideLogging() noexcept { return internal::InsideLogging(); }

void coreLogger::runInside(void (*run)(void*), void* context) {
  internal::Inside inside;
  run(context);
}

namespace {

// The core's write lock; the thread that holds it is inside the library,
// and what is reported meanwhile waits until it is released.
struct InsideWriteLock {
  InsideWriteLock(std::shared_mutex& m, internal::ReportWriter& reports) : lock(m), reports(reports) {
    reports.Hold(true);
  }
  ~InsideWriteLock() { reports.Hold(false); }
  InsideWriteLock(const InsideWriteLock&) = delete;
  InsideWriteLock& operator=(const InsideWriteLock&) = delete;
  // The order of these members matters: the thread is marked before it waits for the lock, and, as
  // destruction runs in reverse, the mark goes only after the lock is released.
  internal::Inside inside;
  std::unique_lock<std::shared_mutex> lock;
  internal::ReportWriter& reports;
};

}  // namespace

coreLogger::coreLogger()
    : pid(static_cast<int>(getpid())),
      machinery_(std::make_unique<internal::CoreMachinery>(lock, settings_.Targets, pid)) {
  copyForInside();
  internal::RegisterCore(machinery_.get());
}

void coreLogger::copyForInside() {
  // Calls from inside the library read these copies because they cannot take the lock. Relaxed
  // order means a reader may see one new value beside an old one.
  insideMaxLevel_.store(settings_.MaxLevel.Int(), std::memory_order_relaxed);
  insideAddSpace_.store(settings_.AddSpace, std::memory_order_relaxed);
  insideFatalAction_.store(settings_.fatalAction, std::memory_order_relaxed);
}

base::Error InsideCallError() { return base::Error::New("called from inside the logging library"); }

coreLogger::~coreLogger() {
  // Not Close(), which refuses a call from inside the library and would leave the targets open.
  // Unregistering comes next, while the machinery still exists, so the registry is not left with a
  // dangling pointer.
  closeAndReport();
  internal::UnregisterCore(machinery_.get());
}

base::Error coreLogger::Open() {
  if (internal::InsideLogging()) return InsideCallError();
  base::Error err;
  {
    InsideWriteLock x(lock, *machinery_->reports);
    err = openLocked();
  }
  machinery_->reports->Flush();
  return err;
}

base::Error coreLogger::Close() {
  if (internal::InsideLogging()) return InsideCallError();
  closeAndReport();
  return {};
}

void coreLogger::closeAndReport() {
  {
    InsideWriteLock x(lock, *machinery_->reports);
    closeLocked();
  }
  machinery_->reports->Flush();
}

void coreLogger::Report(const base::Error& err) {
  if (err) machinery_->reports->Write(err.Text() + "\n");
}

base::Error coreLogger::Reconfigure(const std::function<bool(CoreSettings&)>& change, Reopen reopen) {
  if (internal::InsideLogging()) return InsideCallError();
  base::Error err;
  {
    InsideWriteLock x(lock, *machinery_->reports);
    // The change edits a copy, so when it returns false the running core has not been touched or
    // closed.
    CoreSettings next = settings_;
    if (!change(next)) return {};
    const bool wasOpen = open.load();
    // Must come before the new settings are stored: closeLocked closes the targets in settings_,
    // and one that the change removed would otherwise stay open.
    closeLocked();
    settings_ = std::move(next);
    copyForInside();
    if (wasOpen || reopen == Reopen::Always) err = openLocked();
  }
  machinery_->reports->Flush();
  return err;
}

base::Error coreLogger::openLocked() {
  if (open) return {};
  machinery_->reports->SendTo(settings_.ErrorWriter);  // none: reports go to standard error
  if (!settings_.ErrorWriter) return base::Error::New("Logger.ErrorWriter must be set");
  if (!settings_.syncMode && settings_.BufferSize < 0) {
    return base::Error::New("Logger.BufferSize must be no less than 0");
  }

  // A target that fails to open is reported and dropped from the settings, so a later reopening
  // does not try it again. The others keep their order, and opening succeeds even if none is left.
  std::vector<TargetPtr> opened;
  for (auto& t : settings_.Targets) {
    if (base::Error err = t->Open(machinery_->reports)) {
      machinery_->reports->Write(base::Sprint("Failed to open target: ", err, "\n"));
      continue;
    }
    opened.push_back(std::move(t));
  }
  settings_.Targets = std::move(opened);
  // The least severe level that any opened target calls urgent. Targets with Error (1) and Warn
  // (2) give 2, so Send marks entries numbered 0 to 2 as urgent; Fatal, being 0, is included
  // whatever the targets say.
  int urgentUpTo = LevelFatal.Int();
  for (const auto& t : settings_.Targets) urgentUpTo = std::max(urgentUpTo, t->UrgentLevel().Int());
  urgentUpTo_.store(urgentUpTo, std::memory_order_relaxed);

  machinery_->dispatcher.Begin(settings_.syncMode ? 0 : static_cast<std::size_t>(settings_.BufferSize),
                               settings_.Targets);
  open = true;
  return {};
}

// The marker reaches every target on the dispatcher, after every entry put
// before it; once the dispatcher has ended the period, the targets have
// nothing left to wait for and are closed.
void coreLogger::closeLocked() {
  if (!open) return;
  open = false;
  machinery_->dispatcher.End();
  for (auto& t : settings_.Targets) t->Close();
}

// When Put refuses because the period has ended, the shared lock waits out the change in progress.
// If the core is open again, the loop puts the entry into the new period, reading the urgent level
// afresh. A thread that holds the write lock must not come here, as it would wait for itself; Log
// sends such calls aside.
void coreLogger::Send(EntryPtr& entry) {
  for (;;) {
    if (machinery_->dispatcher.Put(entry, entry->Level.Int() <= urgentUpTo_.load(std::memory_order_relaxed))) return;
    // Closed meanwhile: wait for the reconfiguration to finish.
    std::shared_lock l(lock);
    if (!open) return;  // closed for good: the entry is dropped
  }
}

bool coreLogger::Flush(std::chrono::steady_clock::time_point deadline) { return machinery_->Flush(deadline); }

void coreLogger::SyncTargets() { machinery_->SyncTargets(); }

void coreLogger::EndTargets() { machinery_->EndTargets(); }

}  // namespace startup::log
