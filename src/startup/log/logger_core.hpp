// The logging core: the shared state behind a Logger: its settings, the
// lock that guards them, their reconfiguration, and its machinery: the
// dispatcher that hands each entry to every target, its reports and its
// passage through fork (internal/core_machinery.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "startup/base/error.hpp"
#include "startup/log/callstack.hpp"
#include "startup/log/level.hpp"
#include "startup/log/logger_entry.hpp"
#include "startup/log/target.hpp"
#include "startup/log/writer.hpp"

namespace startup::log {

namespace internal {
class CoreMachinery;
}  // namespace internal

// Whether the calling thread is inside the logging library: it dispatches
// entries to targets, or holds a core's lock (a target, an error writer or
// a value's String() runs there). A log call made there writes its line to
// standard error instead of waiting for the library, which waits for it.
bool InsideLogging() noexcept;

// What a Fatal entry does once it has been queued.
using Action = int;
inline constexpr Action ActionExit = 1;          // end the process with status 2
inline constexpr Action ActionCloseAndExit = 2;  // close the core, end with status 255

// The settings of a core. They change only through coreLogger::Reconfigure,
// which closes the core around the change.
struct CoreSettings {
  WriterPtr ErrorWriter = Stderr();  // where the core and its targets report
  int BufferSize = 1024;             // places of the queue in queued dispatch
  std::map<Level, std::shared_ptr<log::CallStack>> CallStack;
  Level MaxLevel{6};  // calls of a higher level are dropped
  std::vector<TargetPtr> Targets;
  bool AddSpace = false;  // a space between every two values of a message
  Action fatalAction = ActionExit;
  bool syncMode = false;  // synchronous dispatch instead of queued
};

// The error of a call that would reconfigure, open or close a core from
// inside the library: "called from inside the logging library".
base::Error InsideCallError();

class coreLogger {
 public:
  coreLogger();
  ~coreLogger();
  coreLogger(const coreLogger&) = delete;
  coreLogger& operator=(const coreLogger&) = delete;

  // Makes the queue, opens the targets (dropping for good those that fail)
  // and starts the dispatcher. An open core stays as it is. From inside the
  // library it gives InsideCallError.
  base::Error Open();
  // Hands the end-of-stream marker to every target after every entry queued
  // before it, closes the targets and ends the dispatcher. From inside the
  // library it gives InsideCallError and changes nothing.
  base::Error Close();
  // Writes err's text and a line feed where the core reports (the error
  // writer; standard error when there is none, or when the error writer is
  // itself being told something on this thread); nothing without an error.
  void Report(const base::Error& err);
  int Pid() const { return pid; }
  bool IsOpen() const { return open.load(); }

  // When a reconfiguration opens the core again.
  enum class Reopen { IfOpen, Always };
  // Under the core's lock: change edits a copy of the settings and tells
  // whether it changed anything. If it did, the core is closed (when open),
  // takes the new settings and is opened again: when it was open before,
  // or always. Gives the error of that opening. An entry on its way while
  // the core is closed waits and is delivered to the reopened core. From
  // inside the library it gives InsideCallError and changes nothing.
  base::Error Reconfigure(const std::function<bool(CoreSettings&)>& change, Reopen reopen = Reopen::IfOpen);
  // The settings, to read. They change only inside Reconfigure, under the
  // write lock, and this takes no lock: read them on the thread that
  // reconfigures the core, or where no thread may reconfigure it
  // meanwhile. A log call gets them under the read lock (WhenEnabled).
  const CoreSettings& Settings() const { return settings_; }
  // What a line logged from inside the library needs of the settings:
  // copies, read without the lock (a thread inside may hold it already).
  struct SettingsSeenInside {
    int maxLevel;
    bool addSpace;
    Action fatalAction;
  };
  SettingsSeenInside SeenInside() const {
    return {insideMaxLevel_.load(std::memory_order_relaxed), insideAddSpace_.load(std::memory_order_relaxed),
            insideFatalAction_.load(std::memory_order_relaxed)};
  }

  // For a log call: when a call at level is logged now (the level passes
  // MaxLevel and the core is open), runs build(settings) under the core's
  // read lock and gives true. What the call needs of the settings later
  // it must take there.
  template <class Build>
  bool WhenEnabled(const Leveler& level, Build&& build) const;
  // Puts an entry; when the core closes meanwhile, waits for a reopening
  // and delivers it there, or drops it when the core stays closed.
  void Send(EntryPtr& entry);

  // Waits until every entry queued so far has been written by every target,
  // or the core is closed, or the deadline passes. False on the deadline,
  // and at once when called from the core's own dispatcher.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  // Makes what the targets wrote durable (Target::Sync), unless the core is
  // being reconfigured (which closes, and so syncs, its targets) or the
  // calling thread holds its lock.
  void SyncTargets();
  // The process ends: every target gives its end-of-stream report
  // (Target::Ending), with the same exceptions as SyncTargets.
  void EndTargets();

 private:
  base::Error openLocked();
  void closeLocked();
  void closeAndReport();

  mutable std::shared_mutex lock;
  std::atomic<bool> open{false};
  CoreSettings settings_;
  // Copies of what SeenInside gives, made by copyForInside whenever the
  // settings are set.
  std::atomic<int> insideMaxLevel_;
  std::atomic<bool> insideAddSpace_;
  std::atomic<Action> insideFatalAction_;
  void copyForInside();
  int pid;  // changes only in a forked child, before it runs a thread
  // Entries at this level number or below are urgent for some target of the
  // period (Target::UrgentLevel); set before each period begins.
  std::atomic<int> urgentUpTo_{0};
  // The dispatcher, the report writer (what targets report to: the
  // ErrorWriter, except that what is reported while this core's lock is
  // held waits until it is released) and the steps that carry the core
  // through fork; the registry of live cores reaches the core through it.
  const std::unique_ptr<internal::CoreMachinery> machinery_;

  // Runs run(context) with the calling thread marked as inside the library,
  // as a message is built under the lock: one call out of line, so that
  // the mark stays in the machinery (internal/inside.hpp).
  static void runInside(void (*run)(void*), void* context);
};

template <class Build>
bool coreLogger::WhenEnabled(const Leveler& level, Build&& build) const {
  std::shared_lock l(lock);
  if (level.Int() > settings_.MaxLevel.Int() || !open.load(std::memory_order_relaxed)) return false;
  auto buildHere = [&] { build(settings_); };
  runInside([](void* b) { (*static_cast<decltype(buildHere)*>(b))(); }, &buildHere);
  return true;
}

}  // namespace startup::log
