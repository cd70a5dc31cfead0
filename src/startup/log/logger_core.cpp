#include "startup/log/logger_core.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "startup/base/sprint.hpp"

namespace startup::log {

namespace {

// Every live core, so that the process can let each deliver its lines
// before it ends. Never destroyed.
struct Registry {
  std::mutex mu;
  std::vector<coreLogger*> cores;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

// What targets report to. Reports made while the thread that writes them
// holds the core's lock wait until it is released: the error writer may log
// through this very core.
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
    if (!to) return {0, base::Error::New("Logger.ErrorWriter must be set")};
    return to->Write(data);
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
  // Writes what waited.
  void Flush() {
    std::string text;
    WriterPtr to;
    {
      std::lock_guard l(mu_);
      text.swap(pending_);
      to = to_;
    }
    if (!text.empty() && to) to->Write(text);
  }

 private:
  std::mutex mu_;
  std::thread::id holder_;
  WriterPtr to_;
  std::string pending_;
};

namespace {

// The core's write lock, held by a thread that is then inside the library.
template <class Reports>
struct Exclusive {
  Exclusive(std::shared_mutex& m, Reports& reports) : lock(m), reports(reports) { reports.Hold(true); }
  ~Exclusive() { reports.Hold(false); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
  detail::Inside inside;
  std::unique_lock<std::shared_mutex> lock;
  Reports& reports;
};

}  // namespace

coreLogger::coreLogger() : reports_(std::make_shared<ReportWriter>()), pid(static_cast<int>(getpid())) {
  keepEssentials();
  std::lock_guard l(registry().mu);
  registry().cores.push_back(this);
}

void coreLogger::keepEssentials() {
  essentialMaxLevel_.store(settings_.MaxLevel.Int(), std::memory_order_relaxed);
  essentialAddSpace_.store(settings_.AddSpace, std::memory_order_relaxed);
  essentialFatalAction_.store(settings_.fatalAction, std::memory_order_relaxed);
}

base::Error InsideCallError() { return base::Error::New("called from inside the logging library"); }

coreLogger::~coreLogger() {
  closeAndReport();
  {
    std::lock_guard l(registry().mu);
    std::erase(registry().cores, this);
  }
  {
    std::lock_guard l(periodMu);
    quitting = true;
  }
  periodChanged.notify_all();
  if (dispatcher.joinable()) dispatcher.join();
}

base::Error coreLogger::Open() {
  if (InsideLogging()) return InsideCallError();
  base::Error err;
  {
    Exclusive x(lock, *reports_);
    err = openLocked();
  }
  reports_->Flush();
  return err;
}

void coreLogger::Close() {
  if (!RefusedInside()) closeAndReport();
}

void coreLogger::closeAndReport() {
  {
    Exclusive x(lock, *reports_);
    closeLocked();
  }
  reports_->Flush();
}

bool coreLogger::RefusedInside() {
  if (!InsideLogging()) return false;
  // An error writer that makes such a call is called again by its report.
  thread_local bool reporting = false;
  const std::string text = InsideCallError().Text() + "\n";
  if (reporting) {
    Stderr()->Write(text);
    return true;
  }
  reporting = true;
  reports_->Write(text);
  reporting = false;
  return true;
}

base::Error coreLogger::Reconfigure(const std::function<bool(CoreSettings&)>& change, Reopen reopen) {
  if (InsideLogging()) return InsideCallError();
  base::Error err;
  {
    Exclusive x(lock, *reports_);
    CoreSettings next = settings_;
    if (!change(next)) return {};
    const bool wasOpen = open.load();
    closeLocked();
    settings_ = std::move(next);
    keepEssentials();
    if (wasOpen || reopen == Reopen::Always) err = openLocked();
  }
  reports_->Flush();
  return err;
}

base::Error coreLogger::openLocked() {
  if (open) return {};
  if (!settings_.ErrorWriter) return base::Error::New("Logger.ErrorWriter must be set");
  if (!settings_.syncMode && settings_.BufferSize < 0) {
    return base::Error::New("Logger.BufferSize must be no less than 0");
  }
  reports_->SendTo(settings_.ErrorWriter);
  entries.Reopen(settings_.syncMode ? 0 : static_cast<std::size_t>(settings_.BufferSize));

  std::vector<TargetPtr> opened;
  for (auto& t : settings_.Targets) {
    if (base::Error err = t->Open(reports_)) {
      reports_->Write(base::Sprint("Failed to open target: ", err, "\n"));
      continue;
    }
    opened.push_back(std::move(t));
  }
  settings_.Targets = std::move(opened);

  startPeriod();
  open = true;
  return {};
}

// The marker reaches every target on the dispatcher, after every entry put
// before it; once the dispatcher has ended the period, the targets have
// nothing left to wait for and are closed.
void coreLogger::closeLocked() {
  if (!open) return;
  open = false;
  EntryPtr marker;
  entries.Put(marker);
  awaitPeriodEnd();
  for (auto& t : settings_.Targets) t->Close();
  // Entries still on their way now fail to enter and wait for a reopening.
  entries.Close();
  std::lock_guard l(flushMu);
  flushed.notify_all();
}

void coreLogger::startPeriod() {
  if (!dispatcher.joinable()) dispatcher = std::thread(&coreLogger::work, this);
  {
    std::lock_guard l(periodMu);
    ++periodsStarted;
  }
  periodChanged.notify_all();
}

// Both sides of a period spin briefly before they sleep: a reconfiguration
// closes and opens the core back to back.
void coreLogger::awaitPeriodEnd() {
  auto ended = [&] { return periodsEnded.load() == periodsStarted.load(); };
  if (base::SpinUntil(ended)) return;
  std::unique_lock l(periodMu);
  periodChanged.wait(l, ended);
}

void coreLogger::work() {
  // Everything this thread runs is inside the library, targets included.
  detail::Inside inside;
  dispatcherId.store(std::this_thread::get_id());
  // A library's worker takes no signals meant for the program.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (std::uint64_t ended = 0;; ++ended) {
    auto due = [&] { return quitting.load() || periodsStarted.load() > ended; };
    if (!base::SpinUntil(due)) {
      std::unique_lock l(periodMu);
      periodChanged.wait(l, due);
    }
    if (periodsStarted.load() == ended) return;  // quitting, with no period left to run
    process();
    {
      std::lock_guard l(periodMu);
      periodsEnded = ended + 1;
    }
    periodChanged.notify_all();
  }
}

// Entries count as processed once every target has flushed them: before
// the dispatcher sleeps for want of entries, when someone waits in Flush,
// and at the marker. While entries keep coming, targets may gather them.
void coreLogger::process() {
  std::vector<EntryPtr> batch;
  std::uint64_t unflushed = 0;
  auto flushTargets = [&] {
    if (unflushed == 0) return;
    for (auto& t : settings_.Targets) t->Flush();
    countProcessed(std::exchange(unflushed, 0));
  };
  for (;;) {
    batch.clear();
    if (entries.GetAll(
            batch, [](const EntryPtr& e) { return !e; }, flushTargets) == 0) {
      flushTargets();
      return;
    }
    const bool end = !batch.back();
    std::span<const EntryPtr> real(batch.data(), batch.size() - (end ? 1 : 0));
    if (!real.empty()) {
      for (auto& t : settings_.Targets) t->ProcessBatch(real);
      unflushed += real.size();
    }
    ReleaseEntries(batch);
    if (end) {
      for (auto& t : settings_.Targets) t->Process(nullptr);
      countProcessed(std::exchange(unflushed, 0));
      return;
    }
    if (flushWaiters.load() > 0) flushTargets();
  }
}

void coreLogger::Send(EntryPtr& entry) {
  for (;;) {
    if (entries.Put(entry)) {
      queued.fetch_add(1, std::memory_order_release);
      return;
    }
    // Closed meanwhile: wait for the reconfiguration to finish.
    std::shared_lock l(lock);
    if (!open) return;  // closed for good: the entry is dropped
  }
}

// The lock is taken only when someone waits in Flush. Both sides use
// sequentially consistent operations: either this sees the waiter, or the
// waiter sees the new count.
void coreLogger::countProcessed(std::size_t n) {
  processed.fetch_add(n);
  if (flushWaiters.load() > 0) {
    std::lock_guard l(flushMu);
    flushed.notify_all();
  }
}

bool coreLogger::Flush(std::chrono::steady_clock::time_point deadline) {
  if (dispatcherId.load() == std::this_thread::get_id()) return false;  // it would wait for itself
  const std::uint64_t target = queued.load();
  std::unique_lock l(flushMu);
  ++flushWaiters;
  bool done = flushed.wait_until(l, deadline, [&] { return processed.load() >= target || !open; });
  --flushWaiters;
  return done;
}

void FlushAll(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard l(registry().mu);
  for (coreLogger* c : registry().cores) c->Flush(deadline);
}

}  // namespace startup::log
