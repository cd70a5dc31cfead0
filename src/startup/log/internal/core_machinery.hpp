// Not API: part of the logging library's machinery, not installed.
// The machinery of a logging core (logger_core.hpp), which holds it
// through a pointer: the dispatcher that hands its entries to the targets,
// the report writer its targets and itself report to, and what the
// registry (core_registry.hpp) does to every live core: flush it, end its
// targets, carry it through fork.
//
// The core's lock, its targets and its pid stay in the core, where its
// inline members read them; the machinery is given them when it is made.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "startup/log/internal/dispatcher.hpp"
#include "startup/log/internal/report_writer.hpp"
#include "startup/log/target.hpp"

namespace startup::log::internal {

class CoreMachinery {
 public:
  CoreMachinery(std::shared_mutex& lock, const std::vector<TargetPtr>& targets, int& pid);
  CoreMachinery(const CoreMachinery&) = delete;
  CoreMachinery& operator=(const CoreMachinery&) = delete;

  const std::shared_ptr<ReportWriter> reports;
  Dispatcher dispatcher;

  // See coreLogger::Flush, SyncTargets and EndTargets.
  bool Flush(std::chrono::steady_clock::time_point deadline) { return dispatcher.Flush(deadline); }
  void SyncTargets();
  void EndTargets();

  // For the fork handlers, in this order before a fork: the core's lock,
  // then its dispatcher between two batches with every target flushed,
  // then its queue and reports. ResumeAfterFork lets them go in the
  // parent; ForgetAfterFork, in the child, makes the locks anew, forgets
  // the parent's dispatcher and queued entries, and takes the child's pid.
  void LockForFork() { lock_.lock(); }
  void HoldDispatcherForFork() { dispatcher.PrepareFork(); }
  void LockQueueForFork();
  void ResumeAfterFork();
  void ForgetAfterFork();

 private:
  std::shared_mutex& lock_;
  const std::vector<TargetPtr>& targets_;
  int& pid_;
};

}  // namespace startup::log::internal
